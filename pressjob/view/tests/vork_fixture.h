// Job files for the job view's tests: pages of one element whose separations
// carry QZF streams (made by the test QZF writer from known images), split
// into chunk chains.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pressjob/codec/tests/qzf_writer.h"
#include "pressjob/reader/tests/vork_builder.h"

namespace vorkviewtest {

inline qzftest::StreamFormat Format800() {
  qzftest::StreamFormat f;
  f.generation = qzftest::Generation::k05;
  f.dpi = 800;
  return f;
}

inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Splits data at the given positions (ascending, inside the data).
inline std::vector<std::string> Split(const std::string& data, const std::vector<size_t>& cuts) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t cut : cuts) {
    out.push_back(data.substr(from, cut - from));
    from = cut;
  }
  out.push_back(data.substr(from));
  return out;
}

// One separation: its image and the chunks of its stream.
struct SepImage {
  int number = 1;  // I, 1-based
  qzftest::Image image;
  std::vector<size_t> cuts;  // chunk boundaries in the stream
  std::vector<uint8_t> stream;
};

struct JobFile {
  std::vector<std::vector<SepImage>> pages;  // per page, the separations of element 0
  vorktest::JobSpec spec;
  vorktest::JobObjects objects;
  std::string bytes;
};

// Fills stream (encoded image) and the page specs; rect in points from dpi.
inline void Compose(JobFile& job, double dpiX, double dpiY,
                    const qzftest::StreamFormat& f = Format800()) {
  job.spec.pages.clear();
  for (auto& page : job.pages) {
    vorktest::PageSpec ps;
    vorktest::ElementSpec e;
    e.b = 4321;
    if (!page.empty()) {
      e.rect[0] = 0;
      e.rect[1] = 0;
      e.rect[2] = page[0].image.width / dpiX * 72;
      e.rect[3] = page[0].image.height / dpiY * 72;
    }
    for (SepImage& s : page) {
      if (s.stream.empty()) s.stream = qzftest::encodeQzf(s.image, f);
      vorktest::SepSpec ss;
      ss.number = s.number;
      ss.chunks = Split(Bytes(s.stream), s.cuts);
      e.seps.push_back(ss);
    }
    ps.elements.push_back(e);
    job.spec.pages.push_back(ps);
  }
}

inline std::string Build(JobFile& job, bool xref = true) {
  vorktest::VorkBuilder b;
  b.options().xref = xref;
  b.options().startxref = xref;
  job.objects = vorktest::buildJob(b, job.spec);
  job.bytes = b.build();
  return job.bytes;
}

// The lines the view hands out for an image at full size: bytes of value 1 read as 0.
inline std::vector<uint8_t> Row(const qzftest::Image& img, int y) {
  std::vector<uint8_t> row(img.pixels.begin() + static_cast<size_t>(y) * img.width,
                           img.pixels.begin() + static_cast<size_t>(y + 1) * img.width);
  for (uint8_t& b : row)
    if (b == 1) b = 0;
  return row;
}

// Temporary files removed at destruction.
class TempFiles {
 public:
  ~TempFiles() {
    for (const std::string& p : paths_) remove(p.c_str());
  }
  std::string Write(const std::string& bytes, const std::string& suffix = ".vrk") {
    std::string path = ::testing::TempDir() + "vorkview_" + std::to_string(getpid()) + "_" +
                       std::to_string(paths_.size()) + suffix;
    EXPECT_TRUE(vorktest::writeFile(path, bytes));
    paths_.push_back(path);
    return path;
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace vorkviewtest
