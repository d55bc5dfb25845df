// The pause before each pass of the macOS reconnect loop, by the number of
// attempts already made.
#pragma once

#include <array>

#include "app/kit/clock.h"

namespace yarv {

inline kit::Duration macOSReconnectDelay(int attempts) {
  static constexpr std::array<int, 6> kDelaysMs{800, 2'000, 5'000, 10'000, 20'000, 30'000};
  if (attempts < 0) attempts = 0;
  const auto index = static_cast<std::size_t>(attempts);
  return kit::Duration{index < kDelaysMs.size() ? kDelaysMs[index] : kDelaysMs.back()};
}

}  // namespace yarv
