/*
 * Makes a coarse level's lines through a chain of stages, one for each step between successive
 * factors: each stage sums ratio x ratio boxes of the level before it and, every ratio-th line,
 * averages them into a line that it feeds to the next stage; the last stage appends its lines to
 * m_Done.
 */
#include "imagecache/tiles/level_line.h"

#include <algorithm>

#include "imagecache/raster/raster_ops.h"
#include "imagefiles/core/raster_layout.h"

LevelLine::LevelLine(const std::vector<int>& factors, bool oneBit, int64_t pixels)
    : m_OneBit(oneBit) {
  int64_t width = pixels;
  for (size_t i = 1; i < factors.size(); ++i) {
    Stage stage;
    // Factors {1, 2, 8} with 64 pixels give two stages: ratio 2 with width 32, then ratio 4 with
    // width 8.
    stage.ratio = factors[i] / factors[i - 1];
    width /= stage.ratio;
    stage.width = int(width);
    stage.sums.assign(size_t(std::max<int64_t>(width, 0)), 0u);
    stage.line.resize(stage.sums.size());
    m_Stages.push_back(std::move(stage));
  }
  m_Width = int(width);
}

void LevelLine::AddLine(const uint8_t* line, int firstPixel) {
  if (m_Stages.empty() || m_Width <= 0) return;
  Feed(0, line, firstPixel);
}

void LevelLine::Feed(size_t k, const uint8_t* line, int firstPixel) {
  Stage& stage = m_Stages[k];
  const bool fromOneBit = k == 0 && m_OneBit;
  AddBoxSums(stage.sums.data(), line, fromOneBit ? kDepthOneBit : kDepthGrey, stage.ratio,
             stage.width * stage.ratio, firstPixel);
  if (++stage.lines < stage.ratio) return;
  NormaliseBoxSums(stage.line.data(), stage.sums.data(), stage.width,
                   uint32_t(stage.ratio) * uint32_t(stage.ratio), fromOneBit);
  std::fill(stage.sums.begin(), stage.sums.end(), 0u);
  stage.lines = 0;
  if (k + 1 < m_Stages.size()) {
    Feed(k + 1, stage.line.data(), 0);
  } else {
    m_Done.insert(m_Done.end(), stage.line.begin(), stage.line.end());
  }
}
