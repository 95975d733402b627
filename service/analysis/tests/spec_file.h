// A tiny image format of the analysis tests: a file whose size,
// resolution, colours (one plane each) and depth are given by a FileSpec,
// with no pixels of its own (the tests' readers serve the pixels). A pool's
// opener makes one from the spec registered for the file's path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/core/image_file.h"

struct FileSpec {
  int width, height;
  double resolution;
  std::vector<std::u16string> colours;  // one channel per colour (planes of the file)
  bool contone = false;
};

class SpecFile : public IMAGEFILE {
 public:
  SpecFile(const char16_t* path, const double distortion[2], FileSpec spec)
      : IMAGEFILE(path, distortion), m_Spec(std::move(spec)) {
    m_Layout.depth = m_Spec.contone ? kDepthGrey : kDepthOneBit;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = m_Spec.width;
    m_Layout.height = m_Spec.height;
    m_Layout.linesPerBlock = 10;
    m_Layout.samples = int(m_Spec.colours.size());
    m_Layout.AlignLineBytes(8);
    m_Resolution[0] = m_Resolution[1] = m_Spec.resolution;
    m_Separations = int(m_Spec.colours.size());
    SetBlockGeometry(m_Spec.width, m_Layout.bytesPerLine);
  }
  int ReadBlock(int, BYTE_BUFFER&) override { return 0; }
  void UnpackBlock(const ImageBlockView&, const LineTable&, int, bool) override {}
  void GetSepInfo(int n, SeparationRecord& out, bool) override {
    out = SeparationRecord();
    out.SetName(m_Spec.colours[size_t(n)].c_str());
  }
  XMPHandle* GetXmp(NAMED_OBJECT&) override { return nullptr; }
  void Close() override {}

 private:
  FileSpec m_Spec;
};

// The opener of a pool whose plates are the specs registered by path in
// specs (the map must outlive the pool); any other path is UNKNOWNFORMAT.
inline ImageFileOpener SpecFileOpener(const std::map<std::string, FileSpec>& specs) {
  return [&specs](const char16_t* name, const double distortion[2]) -> std::unique_ptr<IMAGEFILE> {
    auto it = specs.find(WideToAnsi(name));
    if (it == specs.end()) throw UNKNOWNFORMAT();
    return std::make_unique<SpecFile>(name, distortion, it->second);
  };
}
