#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace app {

// A byte count shown as a number and a unit ("1.5", "GB").
struct TrafficUnitResult {
  QString value;
  QString unit;
  friend bool operator==(const TrafficUnitResult&, const TrafficUnitResult&) = default;
};

struct TrafficDisplayUnit {
  QString unit;
  std::int64_t multiplier = 1;
  friend bool operator==(const TrafficDisplayUnit&, const TrafficDisplayUnit&) = default;
};

// The multiplier of a plan's traffic-unit code: 1 B, 2 KB, 3 MB, 4 GB, 5 TB (powers
// of 1,024); any other code multiplies by 1.
std::int64_t trafficUnitMultiplier(std::int64_t unitCode);

// A plan's traffic limit in bytes; nothing for no limit: unit code 0, a negative
// amount, or a product that does not fit in 64 bits.
std::optional<std::int64_t> tryConvertAccessTrafficToBytes(std::int64_t amount, std::int64_t unitCode);

bool isAccessTrafficUnlimitedByValue(std::int64_t amount, std::int64_t unitCode);

// The limit minus the used bytes; 0 without a limit or when the limit is used up.
std::int64_t remainingTrafficBytes(std::int64_t trafficNum, std::int64_t trafficUnit, std::int64_t usedBytes);

// The largest display unit (TB .. KB) not above `bytes`; "B" below 1,024.
TrafficDisplayUnit selectTrafficUnit(std::int64_t bytes);

// Whole units, no fraction ("10", "GB").
TrafficUnitResult formatTrafficValue(std::int64_t bytes);
// Up to two decimals, cut off (used traffic) or rounded (remaining traffic); a
// trailing zero is dropped.
TrafficUnitResult formatUsedTrafficValue(std::int64_t bytes);
TrafficUnitResult formatRemainingTrafficValue(std::int64_t bytes);
TrafficUnitResult formatTrafficValueInUnit(std::int64_t bytes, bool fractional, std::int64_t multiplier,
                                           const QString& unit, bool roundFraction = true);

}  // namespace app
