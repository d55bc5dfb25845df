/*
 * Converts a plan's traffic limit to bytes and turns byte counts into short display texts. The
 * unlimited test and the remaining-traffic calculation both build on one checked conversion, so
 * they agree on what counts as a limit. For display, a unit is picked from the byte count first
 * and the value is then divided by it. The functions share constants but no changing state.
 */
#include "app/shared/models/user/traffic_units.h"

#include <array>
#include <limits>

namespace app {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

struct UnitRow {
  const char* unit;
  std::int64_t multiplier;
};

// Must stay sorted from largest to smallest: selectTrafficUnit takes the first row that fits, so
// with "B" in front every positive count would show in bytes.
constexpr std::array<UnitRow, 5> kDisplayUnits{{
    {"TB", kKiB * kKiB * kKiB * kKiB},
    {"GB", kKiB * kKiB * kKiB},
    {"MB", kKiB * kKiB},
    {"KB", kKiB},
    {"B", 1},
}};

}  // namespace

std::int64_t trafficUnitMultiplier(std::int64_t unitCode) {
  switch (unitCode) {
    case 2:
      return kKiB;
    case 3:
      return kKiB * kKiB;
    case 4:
      return kKiB * kKiB * kKiB;
    case 5:
      return kKiB * kKiB * kKiB * kKiB;
    default:
      return 1;
  }
}

std::optional<std::int64_t> tryConvertAccessTrafficToBytes(std::int64_t amount, std::int64_t unitCode) {
  if (unitCode == 0 || amount < 0) {
    return std::nullopt;
  }
  const std::int64_t multiplier = trafficUnitMultiplier(unitCode);
  // Dividing the maximum instead of multiplying the amount keeps the test itself from overflowing.
  // For code 5 the bound is 8,388,607: one more would give 2^63, which does not fit.
  if (amount > kMaxBytes / multiplier) {
    return std::nullopt;
  }
  return amount * multiplier;
}

bool isAccessTrafficUnlimitedByValue(std::int64_t amount, std::int64_t unitCode) {
  return !tryConvertAccessTrafficToBytes(amount, unitCode).has_value();
}

std::int64_t remainingTrafficBytes(std::int64_t trafficNum, std::int64_t trafficUnit, std::int64_t usedBytes) {
  const auto limit = tryConvertAccessTrafficToBytes(trafficNum, trafficUnit);
  // A negative used value would make the difference overflow; count it as nothing used.
  const std::int64_t used = usedBytes < 0 ? 0 : usedBytes;
  if (!limit || used >= *limit) {
    return 0;
  }
  return *limit - used;
}

TrafficDisplayUnit selectTrafficUnit(std::int64_t bytes) {
  for (const auto& row : kDisplayUnits) {
    if (row.multiplier <= bytes) {
      return {QString::fromLatin1(row.unit), row.multiplier};
    }
  }
  // Reached for 0 and negative counts, which are below even the "B" row.
  return {QStringLiteral("B"), 1};
}

TrafficUnitResult formatTrafficValue(std::int64_t bytes) {
  const auto unit = selectTrafficUnit(bytes);
  const std::int64_t whole = bytes < 0 ? 0 : bytes / unit.multiplier;
  return {QString::number(whole), unit.unit};
}

TrafficUnitResult formatUsedTrafficValue(std::int64_t bytes) {
  const auto unit = selectTrafficUnit(bytes);
  return formatTrafficValueInUnit(bytes, unit.multiplier > 1023, unit.multiplier, unit.unit, false);
}

TrafficUnitResult formatRemainingTrafficValue(std::int64_t bytes) {
  const auto unit = selectTrafficUnit(bytes);
  return formatTrafficValueInUnit(bytes, unit.multiplier > 1023, unit.multiplier, unit.unit, true);
}

TrafficUnitResult formatTrafficValueInUnit(std::int64_t bytes, bool fractional, std::int64_t multiplier,
                                           const QString& unit, bool roundFraction) {
  // Byte counts come from the manager: keep the arithmetic inside 64 bits whatever they are.
  if (bytes < 0) {
    bytes = 0;
  }
  if (multiplier < 1) {
    multiplier = 1;
  }
  std::int64_t whole = bytes / multiplier;
  if (!fractional || multiplier == 1) {
    return {QString::number(whole), unit};
  }
  const std::int64_t rest = bytes - whole * multiplier;
  // Adding half the divisor before the division rounds to the nearest hundredth; adding 0 cuts
  // off.
  const std::int64_t half = roundFraction ? multiplier / 2 : 0;
  // rest * 100 needs more than 64 bits once the multiplier passes 2^56.
  std::int64_t hundredths =
      static_cast<std::int64_t>((static_cast<__int128>(rest) * 100 + half) / static_cast<__int128>(multiplier));
  // Rounding can fill up a whole unit: 1,048,575 bytes in KB are 1023 with a rest of 1023, which
  // rounds to 100 hundredths and becomes "1024". The unit stays KB. Cut off, the same count gives
  // "1023.99".
  if (hundredths >= 100) {
    whole += 1;
    hundredths = 0;
  }
  if (hundredths == 0) {
    return {QString::number(whole), unit};
  }
  // Padding to two digits keeps 5 hundredths as ".05"; 50 hundredths become "50" and then ".5".
  QString fraction = QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0'));
  if (fraction.endsWith(QLatin1Char('0'))) {
    fraction.chop(1);
  }
  return {QString::number(whole) + QLatin1Char('.') + fraction, unit};
}

}  // namespace app
