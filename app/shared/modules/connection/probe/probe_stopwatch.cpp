/*
 * Turns the virtual or steady clock into a microsecond count and adds one shared skew, so two
 * readings differ by the time passed plus any skew added between them.
 */
#include "app/shared/modules/connection/probe/probe_stopwatch.h"

#include <chrono>

#include "app/kit/virtual_clock.h"

namespace connection {

std::int64_t rawMicrosNow();

namespace {
std::int64_t skewMicros = 0;
}

// Skews add up: 1000 and then 500 put later readings 1500 ahead.
void skewProbeStopwatchesForTests(std::int64_t micros) { skewMicros += micros; }

std::int64_t probeMicrosNow() { return rawMicrosNow() + skewMicros; }

std::int64_t rawMicrosNow() {
  if (auto* virtualClock = dynamic_cast<kit::VirtualClock*>(&kit::processClock())) {
    return std::chrono::duration_cast<std::chrono::microseconds>(virtualClock->now().time_since_epoch()).count();
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace connection
