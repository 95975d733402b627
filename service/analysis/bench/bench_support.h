// What the analysis benchmarks share: a log that drops its lines and the
// seconds since a start. Used by one thread at a time, in bench programs only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/text_output.h"

namespace analysisbench {

// A TEXT_OUTPUT that writes nothing: the service's log lines are not timed.
// Drops the log's text, or with VELQOR_BENCH_LOG set writes it to standard
// error.
class QuietLog : public TEXT_OUTPUT {
 public:
  void WriteA(const char* text) override {
    if (std::getenv("VELQOR_BENCH_LOG") != nullptr) std::fputs(text, stderr);
  }
};

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace analysisbench
