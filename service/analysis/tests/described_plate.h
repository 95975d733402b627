// A tiny image format of the analysis tests: a file whose size,
// resolution, colours (one plane each) and depth are given by a PlateDescription,
// with no pixels of its own (the tests' readers serve the pixels). A pool's
// opener makes one from the description registered for the file's path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/unicode.h"
#include "imagecache/pool/image_file_pool.h"
#include "imagefiles/core/image_file.h"

struct PlateDescription {
  int width, height;
  double resolution;
  std::vector<std::u16string> colours;  // one channel per colour (planes of the file)
  bool contone = false;
};

class DescribedPlate : public IMAGEFILE {
 public:
  DescribedPlate(const char16_t* path, const double distortion[2], PlateDescription description)
      : IMAGEFILE(path, distortion), m_Description(std::move(description)) {
    m_Layout.depth = m_Description.contone ? kDepthGrey : kDepthOneBit;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = m_Description.width;
    m_Layout.height = m_Description.height;
    m_Layout.linesPerBlock = 10;
    m_Layout.samples = int(m_Description.colours.size());
    m_Layout.AlignLineBytes(8);
    m_Resolution[0] = m_Resolution[1] = m_Description.resolution;
    m_Separations = int(m_Description.colours.size());
    SetBlockGeometry(m_Description.width, m_Layout.bytesPerLine);
  }
  int ReadBlock(int, BYTE_BUFFER&) override { return 0; }
  void UnpackBlock(const ImageBlockView&, const LineTable&, int, bool) override {}
  void GetSepInfo(int n, SeparationRecord& out, bool) override {
    out = SeparationRecord();
    out.SetName(m_Description.colours[size_t(n)].c_str());
  }
  XMPHandle* GetXmp(NAMED_OBJECT&) override { return nullptr; }
  void Close() override {}

 private:
  PlateDescription m_Description;
};

// The opener of a pool whose plates are the plates registered by path in
// plates (the map must outlive the pool); any other path is UNKNOWNFORMAT.
inline ImageFileOpener DescribedPlateOpener(const std::map<std::string, PlateDescription>& plates) {
  return [&plates](const char16_t* name, const double distortion[2]) -> std::unique_ptr<IMAGEFILE> {
    auto it = plates.find(WideToAnsi(name));
    if (it == plates.end()) throw UNKNOWNFORMAT();
    return std::make_unique<DescribedPlate>(name, distortion, it->second);
  };
}
