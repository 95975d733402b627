// LevelLine: a coarse pyramid level's pixels made from full-resolution
// lines held outside the tiles (line records), by the rule the pyramid
// makes its levels with: each level's pixel is the truncated average of
// the r x r pixels of the level before it (times 255 from a 1-bit level
// 0), so a read at a zoom gives the same bytes from records as from tiles.
// Only whole level pixels are made: the span starts and ends on the
// level's grid and every full-resolution line of a level line is added.
//
// Owned by the read that makes it; one thread, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LevelLine {
 public:
  // factors: the pyramid's factors from level 0 (1) up to the level made;
  // pixels: full-resolution pixels of the span, a multiple of the last
  // factor; oneBit: level 0 holds 1-bit pixels.
  LevelLine(const std::vector<int>& factors, bool oneBit, int64_t pixels);

  // Adds the next full-resolution line of the span, read from image pixel
  // firstPixel of line. Every f lines (f the level's factor) one level line
  // is complete and appended to Lines().
  void AddLine(const uint8_t* line, int firstPixel);

  // The complete level lines, each Width() bytes, one after another.
  const std::vector<uint8_t>& Lines() const { return m_Done; }
  int LineCount() const { return m_Width > 0 ? int(m_Done.size() / size_t(m_Width)) : 0; }
  int Width() const { return m_Width; }

 private:
  struct Stage {
    int ratio = 1;               // pixels of the level before per pixel
    int width = 0;               // pixels of this level in the span
    int lines = 0;               // lines of the level before summed so far
    std::vector<uint32_t> sums;  // one per pixel
    std::vector<uint8_t> line;   // the last complete line
  };
  // Adds one line of the level before stage k (8-bit unless k is 0 on a
  // 1-bit level 0) and passes a completed line on.
  void Feed(size_t k, const uint8_t* line, int firstPixel);

  bool m_OneBit;
  int m_Width = 0;
  std::vector<Stage> m_Stages;
  std::vector<uint8_t> m_Done;
};
