// The traffic-quota view: unit conversion and formatting, the policy texts, and the
// guards against byte counts from the manager that do not fit in 64 bits.
#include <gtest/gtest.h>

#include <limits>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/models/user/access_control_model.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
// Checks how byte counts turn into display text and how a plan from the manager turns into the
// policy a user sees. The first three tests give plain numbers to the free formatting and
// conversion functions. The others build a message with access(), pass it to parseTrafficPolicy
// and read the model's observable values. Used traffic arrives separately through
// updateTrafficUsed, before or after the policy, and the remaining values follow from both.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kGiB = 1073741824;

// Used and remaining differ only in the third decimal. 1048575 / 1024 is 1023.999, which is cut to
// 1023.99 KB as used and rounded to 1024 KB as remaining. The unit is chosen from the byte count
// before rounding, so the text stays 1024 KB and does not become 1 MB.
struct FormatCase {
  std::int64_t bytes;
  TrafficUnitResult used;
  TrafficUnitResult remaining;
};

TEST(TrafficFormat, UsedCutsOffAndRemainingRounds) {
  // TB is the largest unit: kMax is one byte short of 2^63, and 2^63 / 2^40 = 8388608. In the 1.04
  // row kGiB / 20 drops its remainder, so the sum lies just under 1.05 GB and only rounding
  // reaches it.
  const std::vector<FormatCase> cases = {
      {0, {"0", "B"}, {"0", "B"}},
      {999, {"999", "B"}, {"999", "B"}},
      {1024, {"1", "KB"}, {"1", "KB"}},
      {1536, {"1.5", "KB"}, {"1.5", "KB"}},
      {1049600, {"1", "MB"}, {"1", "MB"}},            // 1 MB + 1 KB: under half a hundredth
      {1048575, {"1023.99", "KB"}, {"1024", "KB"}},  // 1 MB - 1 byte: rounding carries into the whole
      {1073741823, {"1023.99", "MB"}, {"1024", "MB"}},
      {1610612736, {"1.5", "GB"}, {"1.5", "GB"}},
      {kGiB, {"1", "GB"}, {"1", "GB"}},
      {kGiB + kGiB / 20, {"1.04", "GB"}, {"1.05", "GB"}},  // leading zero kept
      {1099511627776LL * 3, {"3", "TB"}, {"3", "TB"}},
      {kMax, {"8388607.99", "TB"}, {"8388608", "TB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatUsedTrafficValue(c.bytes), c.used);
    EXPECT_EQ(formatRemainingTrafficValue(c.bytes), c.remaining);
  }
  // An empty fraction disappears together with its point, but the zero that belongs to the whole
  // number 10 must stay.
  EXPECT_EQ(formatTrafficValue(kGiB * 10 + 5), (TrafficUnitResult{"10", "GB"}));
}

TEST(TrafficFormat, ConversionRefusesWhatDoesNotFitOrIsNoLimit) {
  EXPECT_EQ(tryConvertAccessTrafficToBytes(10, 4), 10 * kGiB);
  EXPECT_EQ(tryConvertAccessTrafficToBytes(7, 9), 7);  // unknown unit code: bytes
  // kMax / 1024 is 2^53 - 1, so the product is 2^63 - 1024 and still fits. One unit more would be
  // exactly 2^63, one past kMax.
  EXPECT_EQ(tryConvertAccessTrafficToBytes(kMax / 1024, 2), (kMax / 1024) * 1024);
  EXPECT_EQ(tryConvertAccessTrafficToBytes(kMax / 1024 + 1, 2), std::nullopt);
  EXPECT_EQ(tryConvertAccessTrafficToBytes(kMax, 5), std::nullopt);
  EXPECT_EQ(tryConvertAccessTrafficToBytes(-1, 4), std::nullopt);
  // This amount would fit as bytes; it is refused because it is negative.
  EXPECT_EQ(tryConvertAccessTrafficToBytes(kMin, 1), std::nullopt);
  // Unit code 0 gives no limit at all, unlike the unknown code 9 above, which falls back to bytes.
  EXPECT_EQ(tryConvertAccessTrafficToBytes(5, 0), std::nullopt);
  // An amount that cannot be expressed in bytes is treated as unlimited, not clamped to kMax.
  EXPECT_TRUE(isAccessTrafficUnlimitedByValue(kMax, 3));
}

TEST(TrafficFormat, ArithmeticStaysInRangeForExtremeValues) {
  // Used traffic far below zero must not turn the subtraction into an overflow.
  EXPECT_EQ(remainingTrafficBytes(1, 3, kMin), 1048576);
  EXPECT_EQ(remainingTrafficBytes(kMax, 1, 0), kMax);
  // 500 * 1048576 = 524288000, so the limit is used up to the byte. The next check goes past it
  // and still gets 0, never a negative rest.
  EXPECT_EQ(remainingTrafficBytes(500, 3, 524288000), 0);
  EXPECT_EQ(remainingTrafficBytes(500, 3, kMax), 0);
  // A caller's huge multiplier: the hundredths need more than 64 bits.
  EXPECT_EQ(formatTrafficValueInUnit(kMax, true, std::int64_t{1} << 62, "X"), (TrafficUnitResult{"2", "X"}));
  // kMax / 2^62 is just under 2. The last argument turns rounding off; left out, as above, the
  // value rounds.
  EXPECT_EQ(formatTrafficValueInUnit(kMax, true, std::int64_t{1} << 62, "X", false),
            (TrafficUnitResult{"1.99", "X"}));
  // Negative counts show as 0 in the unit the caller asked for.
  EXPECT_EQ(formatTrafficValueInUnit(-5, true, 1024, "KB"), (TrafficUnitResult{"0", "KB"}));
  EXPECT_EQ(formatTrafficValue(kMin), (TrafficUnitResult{"0", "B"}));
}

pb::Access access(bool unlimited, bool repeat, std::int64_t timeNum, std::int64_t timeUnit, std::int64_t trafficNum,
                  std::int64_t trafficUnit, std::int64_t trafficLeft = 0) {
  pb::Access a;
  a.set_starttime("2026-01-01");
  a.set_endtime("2026-02-01");
  a.set_trafficleft(trafficLeft);
  // mutable_plan() marks the plan as present even when each field set below is zero, so the
  // no-policy test sends an empty plan, not a missing one.
  auto* plan = a.mutable_plan();
  plan->set_unlimited(unlimited);
  plan->set_repeat(repeat);
  plan->set_timenum(timeNum);
  plan->set_timeunit(timeUnit);
  plan->set_trafficnum(trafficNum);
  plan->set_trafficunit(trafficUnit);
  return a;
}

TEST(AccessControlModel, PlanWithoutAnyFieldIsNoPolicy) {
  AccessControlModel model;
  model.parseTrafficPolicy(access(false, false, 0, 0, 0, 0));
  EXPECT_EQ(model.limitType.value(), LimitType::noPolicy);
  // Having no policy counts as unlimited, so the remaining text is empty and not "0". The dates
  // are still carried over.
  EXPECT_TRUE(model.isUnlimited.value());
  EXPECT_EQ(model.remainingValue.value(), "");
  ASSERT_TRUE(model.policyState.value());
  const auto& state = *model.policyState.value();
  EXPECT_EQ(state.title, i18n::tr("noTrafficPolicy"));
  EXPECT_EQ(state.detail, std::nullopt);
  EXPECT_EQ(state.trafficNum, std::nullopt);
  EXPECT_EQ(state.startTime, "2026-01-01");
  EXPECT_EQ(state.endTime, "2026-02-01");
}

TEST(AccessControlModel, TitlesAndDetailsOfPlans) {
  struct Case {
    pb::Access access;
    LimitType type;
    QString title;
    std::optional<QString> detail;
  };
  // The detail is the amount, a slash and the period. A count of 1 gives the singular without a
  // number, and 3 gives "3" and the plural. A count of 0 with the unknown unit 7 falls back to a
  // bare month, while time unit 0 means no time limit.
  const std::vector<Case> cases = {
      {access(false, false, 1, 3, 10, 4), LimitType::oneTime, i18n::tr("oneTime"), "10GB/" + i18n::tr("month")},
      {access(false, false, 3, 3, 10, 4), LimitType::oneTime, i18n::tr("oneTime"), "10GB/3" + i18n::tr("months")},
      {access(false, true, 2, 1, 512, 3), LimitType::periodic, i18n::tr("periodic"), "512MB/2" + i18n::tr("days")},
      {access(false, true, 0, 7, 1, 2), LimitType::periodic, i18n::tr("periodic"), "1KB/" + i18n::tr("month")},
      {access(false, true, 1, 0, 1, 4), LimitType::periodic, i18n::tr("periodic"), "1GB/" + i18n::tr("unlimitedTime")},
      // The manager says nothing is left to count: unlimited whatever the plan's limit.
      {access(false, false, 1, 2, 10, 4, -1), LimitType::oneTime, i18n::tr("oneTime"),
       i18n::tr("unlimitedTraffic") + "/" + i18n::tr("week")},
      // A limit that does not fit in 64 bits counts as unlimited traffic.
      {access(false, false, 1, 4, kMax, 5), LimitType::oneTime, i18n::tr("oneTime"),
       i18n::tr("unlimitedTraffic") + "/" + i18n::tr("year")},
      {access(true, false, 0, 0, 0, 0), LimitType::unlimited, i18n::tr("unlimited"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access.ShortDebugString());
    AccessControlModel model;
    model.parseTrafficPolicy(c.access);
    EXPECT_EQ(model.limitType.value(), c.type);
    ASSERT_TRUE(model.policyState.value());
    EXPECT_EQ(model.policyState.value()->title, c.title);
    EXPECT_EQ(model.policyState.value()->detail, c.detail);
  }
}

TEST(AccessControlModel, RemainingFollowsTheTrafficUsed) {
  AccessControlModel model;
  // Before the first policy only the used values change.
  model.updateTrafficUsed(1536);
  EXPECT_EQ(model.usedValue.value(), "1.5");
  EXPECT_EQ(model.usedUnit.value(), "KB");
  EXPECT_EQ(model.policyState.value(), std::nullopt);
  EXPECT_EQ(model.remainingValue.value(), "0");

  // Usage is reported before the plan here: 500 MB less 1 MB used must leave 1048576 bytes once
  // the policy is parsed.
  model.updateTrafficUsed(524288000 - 1048576);
  model.parseTrafficPolicy(access(false, true, 1, 3, 500, 3));
  EXPECT_FALSE(model.isUnlimited.value());
  EXPECT_EQ(model.remainingBytes.value(), 1048576);
  EXPECT_EQ(model.policyState.value()->remainingValue, "1");
  EXPECT_EQ(model.policyState.value()->remainingUnit, "MB");

  model.updateTrafficUsed(524288000);
  EXPECT_EQ(model.remainingBytes.value(), 0);
  EXPECT_EQ(model.remainingValue.value(), "0");
  EXPECT_EQ(model.remainingUnit.value(), "B");
  // policyState holds its own copy of the remaining texts, so a usage update has to refresh both
  // places.
  EXPECT_EQ(model.policyState.value()->remainingValue, "0");
  EXPECT_EQ(model.policyState.value()->remainingUnit, "B");

  // A negative report changes nothing.
  model.updateTrafficUsed(-1);
  EXPECT_EQ(model.usedBytes(), 524288000);
  EXPECT_EQ(model.usedValue.value(), "500");
  EXPECT_EQ(model.usedUnit.value(), "MB");
}

TEST(AccessControlModel, UnlimitedPlanKeepsNoRemainingTexts) {
  AccessControlModel model;
  model.parseTrafficPolicy(access(false, false, 1, 3, 10, 4, -1));
  model.updateTrafficUsed(kGiB);
  EXPECT_TRUE(model.isUnlimited.value());
  // Without a limit the remaining bytes stay 0, so isUnlimited has to be read before this number
  // is taken as "nothing left".
  EXPECT_EQ(model.remainingBytes.value(), 0);
  EXPECT_EQ(model.remainingValue.value(), "");
  EXPECT_EQ(model.policyState.value()->remainingValue, std::nullopt);
  EXPECT_EQ(model.usedValue.value(), "1");
}

}  // namespace
}  // namespace app
