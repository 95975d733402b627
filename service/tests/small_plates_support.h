// Small 40 x 24 px plates written through the ZRL and QV stand-ins'
// writers, for tests that read every format at many paths: the same
// vertical stripes in both formats.
//
// Test code only; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "outside/qvct/qvct.h"
#include "outside/zrl/zrl.h"

namespace velqortest {

inline void WriteSmallZrl(const std::string& path) {
  ZvHeader header{40, 24, 10.0, 10.0, 1, 1};
  ZwWriter* zrl = zwcreate(path.c_str(), &header);
  const uint8_t line[5] = {0xF0, 0, 0x3C, 0, 0x0F};
  for (int y = 0; y < 24; ++y) zwline(zrl, line);
  zwclose(zrl);
}

inline void WriteSmallQv(const std::string& path) {
  QvHeaderFields fields{40, 24, 1, 1, 1, 2, 0};
  QvWriter* qv = qv_create(path.c_str(), &fields);
  const int32_t columns[2] = {3, 9};
  for (int y = 0; y < 24; ++y) qv_putrow(qv, columns, 2);
  qv_close(qv);
}

}  // namespace velqortest
