// Microsecond stopwatch of the probes. It reads the process clock when that is the
// virtual clock of tests (so latencies follow virtual time), else the steady clock.
#pragma once

#include <cstdint>

namespace connection {

std::int64_t probeMicrosNow();
// Moves every probe stopwatch forward without firing timers, as a stalled loop
// or a suspended machine would; tests only.
void skewProbeStopwatchesForTests(std::int64_t micros);

class ProbeStopwatch {
 public:
  ProbeStopwatch() : start_(probeMicrosNow()) {}
  std::int64_t elapsedMicros() const { return probeMicrosNow() - start_; }
  std::int64_t elapsedMs() const { return elapsedMicros() / 1000; }
  void restart() { start_ = probeMicrosNow(); }

 private:
  std::int64_t start_;
};

// Whole milliseconds rounded up, as latencies are reported.
inline int ceilMs(std::int64_t micros) { return static_cast<int>((micros + 999) / 1000); }

}  // namespace connection
