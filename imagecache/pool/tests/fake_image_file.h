// An in-memory IMAGEFILE for the pool's tests: 8-bit lines whose pixel
// (x, y) of separation s is (x + 3y + 50s + seed) & 255, cut into blocks of
// a given width and height. Reads can be made to fail or to wait at a gate
// (so a test holds the block-read thread inside a read). ReadInOrder makes
// it a file whose separations must be read from their first block in order
// (as EPS): a block read out of that order fails the read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/locks.h"
#include "imagefiles/core/image_file.h"

struct FakeFileControl {
  MUTEX lock;
  CONDITION changed;
  bool gateClosed VQ_GUARDED_BY(lock) = false;  // reads wait while closed
  int waiting VQ_GUARDED_BY(lock) = 0;          // reads waiting at the gate
  int failBlock = -1;                           // this block's read throws
  bool failUnknown = false;                     // ... something that is no std::exception
  std::string failText;                         // its text with the block number ("" : 300 'e's)
  bool failLater = false;                       // every later block's read throws too
  bool diagnose = false;  // reads and unpacking write a codec's line (ErrorLog) each
  std::atomic<int> reads{0};

  void Close() {
    MUTEX_LOCK l(lock);
    gateClosed = true;
  }
  void Open() {
    {
      MUTEX_LOCK l(lock);
      gateClosed = false;
    }
    changed.NotifyAll();
  }
  // Until a read waits at the gate, at most 20 s: then the test fails and
  // goes on (its other waits are bounded too) instead of hanging.
  bool WaitForReader() {
    MUTEX_LOCK l(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting == 0) {
      if (!changed.WaitUntil(l, deadline) && waiting == 0) {
        ADD_FAILURE() << "no read came to the gate within 20 s";
        return false;
      }
    }
    return true;
  }
};

class FakeImageFile : public IMAGEFILE {
 public:
  FakeImageFile(const char16_t* path, const double distortion[2], int width, int height,
                int blockWidth, int linesPerBlock, int separations, FakeFileControl* control,
                int seed = 0, std::shared_ptr<const platform::OpenedFile> opened = nullptr)
      : IMAGEFILE(path, distortion, std::move(opened)), m_Control(control), m_Seed(seed) {
    m_Layout.depth = kDepthGrey;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.width = width;
    m_Layout.height = height;
    m_Layout.bytesPerLine = width;
    m_Layout.linesPerBlock = linesPerBlock;
    m_Layout.samples = separations;
    m_Resolution[0] = m_Resolution[1] = 100.0;
    m_Separations = separations;
    m_Polarity = 0;
    SetBlockGeometry(blockWidth, blockWidth);
  }
  static int Pixel(int x, int y, int s, int seed = 0) { return (x + 3 * y + 50 * s + seed) & 255; }
  void ReadInOrder() {
    m_ReadOrder = kReadSeparationInOrder;
    m_NextInOrder.assign(size_t(m_Separations), 0);
  }

  int ReadBlock(int block, BYTE_BUFFER& data) override {
    if (m_Control != nullptr) {
      MUTEX_LOCK l(m_Control->lock);
      ++m_Control->waiting;
      m_Control->changed.NotifyAll();
      while (m_Control->gateClosed) m_Control->changed.Wait(l);
      --m_Control->waiting;
      m_Control->reads.fetch_add(1);
      if (block == m_Control->failBlock ||
          (m_Control->failLater && m_Control->failBlock >= 0 && block > m_Control->failBlock)) {
        if (m_Control->failUnknown) throw 42;
        if (!m_Control->failText.empty()) {
          throw std::runtime_error(m_Control->failText + " " + std::to_string(block));
        }
        throw std::runtime_error(std::string(300, 'e') + " read error");
      }
    }
    if (m_Control != nullptr && m_Control->diagnose) ErrorLog("fakeRead: block %d\n", block);
    const int sep = block / m_BlocksPerSeparation;
    if (m_ReadOrder != kReadAnyOrder) {
      // Reads run one at a time (the pool reads a file from one thread).
      int& next = m_NextInOrder[size_t(sep)];
      if (block != sep * m_BlocksPerSeparation + next) {
        throw std::runtime_error("block " + std::to_string(block) + " read out of order");
      }
      ++next;
    }
    const int row = (block % m_BlocksPerSeparation) / m_BlocksAcross;
    const int col = block % m_BlocksAcross;
    const int lines = BlockLines(block);
    data.Reset(lines * m_BytesPerBlockLine);
    for (int k = 0; k < lines; ++k) {
      for (int i = 0; i < m_BytesPerBlockLine; ++i) {
        data.Data()[k * m_BytesPerBlockLine + i] =
            uint8_t(Pixel(col * m_BlockWidth + i, row * m_Layout.linesPerBlock + k, sep, m_Seed));
      }
    }
    return data.Size();
  }
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override {
    if (m_Control != nullptr && m_Control->diagnose) {
      ErrorLog("fakeDecode: block %d\n", block.index);
    }
    // The last block column may reach past the line's end.
    const int col = block.index % m_BlocksAcross;
    const int bytes = std::min(m_BytesPerBlockLine, m_Layout.width - col * m_BlockWidth);
    int count = oneLine ? 1 : BlockLines(block.index);
    if (count > lines.count) count = lines.count;
    if (block.data == nullptr || block.size < count * m_BytesPerBlockLine) {
      throwErrorString("Block %d holds %d bytes", block.index, block.size);
    }
    for (int k = 0; k < count; ++k) {
      std::memcpy(lines.Destination(k, byteOffset, bytes), block.data + k * m_BytesPerBlockLine,
                  size_t(bytes));
    }
  }
  void GetSepInfo(int, SeparationRecord&, bool) override {}
  XMPHandle* GetXmp(NAMED_OBJECT&) override { return nullptr; }
  void Close() override {}

 private:
  FakeFileControl* m_Control;
  const int m_Seed;
  std::vector<int> m_NextInOrder;  // per separation: the next block to read
};

// A plate on disk for the pool's tests: a file whose text is
// "WxH:BWxL:S:SEED" (width, height, block width, lines per block,
// separations, pixel seed), opened as a FakeImageFile under its path. The
// file is read once, when it is opened.
inline std::unique_ptr<IMAGEFILE> OpenFakePlate(const char16_t* name, const double distortion[2],
                                                FakeFileControl* control) {
  std::string path;
  for (const char16_t* c = name; *c != 0; ++c) path += char(*c);
  // Opened once, as the real opener does; the text is read from that file.
  std::shared_ptr<const platform::OpenedFile> opened = platform::OpenedFile::Open(path.c_str());
  if (opened == nullptr) throw UNKNOWNFORMAT();
  char text[128] = {};
  if (pread(opened->Handle(), text, sizeof text - 1, 0) < 0) throw UNKNOWNFORMAT();
  int w, h, bw, l, s, seed;
  if (std::sscanf(text, "%dx%d:%dx%d:%d:%d", &w, &h, &bw, &l, &s, &seed) != 6) {
    throw UNKNOWNFORMAT();
  }
  return std::make_unique<FakeImageFile>(name, distortion, w, h, bw, l, s, control, seed,
                                         std::move(opened));
}

// Writes a plate file: in place (the file emptied and written again, same
// inode) or as a new file renamed over the name.
inline void WriteFakePlate(const std::string& path, const std::string& text, bool inPlace) {
  const std::string target = inPlace ? path : path + ".new";
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (!inPlace) std::rename(target.c_str(), path.c_str());
}
