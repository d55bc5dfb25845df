/*
 * Turns a user's access record and reported traffic use into observable values and one combined
 * policy state. parseTrafficPolicy classifies the plan and builds the whole state;
 * updateTrafficUsed brings in a new usage figure and refreshes just the remaining part. The two
 * may come in either order, because usedBytes_ keeps the last usage and policyState the last
 * policy.
 */
#include "app/shared/models/user/access_control_model.h"

#include "app/shared/common/i18n/translator.h"

namespace app {

void AccessControlModel::updateTrafficUsed(std::int64_t bytes) {
  // A negative figure is ignored and the last valid one stays in force.
  if (bytes < 0) {
    return;
  }
  // Kept even when no policy is known yet, so that parseTrafficPolicy can subtract it later.
  usedBytes_ = bytes;
  const auto used = formatUsedTrafficValue(bytes);
  usedValue.set(used.value);
  usedUnit.set(used.unit);
  syncCurrentPolicyTraffic(bytes);
}

bool AccessControlModel::isPolicyAbsent(const Access& access) {
  const Plan& plan = access.plan();
  // Both flags must be off and all four numbers zero; a single non-zero one, such as a timenum of
  // 1, makes it a policy.
  return !plan.unlimited() && !plan.repeat() && plan.timenum() == 0 && plan.timeunit() == 0 &&
         plan.trafficnum() == 0 && plan.trafficunit() == 0;
}

bool AccessControlModel::isTrafficUnlimitedPolicy(const Access& access) {
  const Plan& plan = access.plan();
  // Any one of the three signs is enough. A trafficleft of 0 is not among them: a used-up
  // allowance is still limited.
  return plan.unlimited() || access.trafficleft() < 0 ||
         isAccessTrafficUnlimitedByValue(plan.trafficnum(), plan.trafficunit());
}

QString AccessControlModel::getTimeUnitText(std::int64_t unit, bool plural) {
  switch (unit) {
    case 1:
      return i18n::tr(plural ? QStringLiteral("days") : QStringLiteral("day"));
    case 2:
      return i18n::tr(plural ? QStringLiteral("weeks") : QStringLiteral("week"));
    case 4:
      return i18n::tr(plural ? QStringLiteral("years") : QStringLiteral("year"));
    // Any unit other than 1, 2 or 4 reads as months. buildDisplayText handles unit 0 itself and
    // does not pass it on.
    default:
      return i18n::tr(plural ? QStringLiteral("months") : QStringLiteral("month"));
  }
}

std::pair<QString, std::optional<QString>> AccessControlModel::buildDisplayText(const Plan& plan, bool isUnlimited) {
  QString traffic;
  if (isUnlimited) {
    traffic = i18n::tr(QStringLiteral("unlimitedTraffic"));
  } else {
    // An amount that cannot be converted to bytes is shown as zero traffic.
    const auto limit = formatTrafficValue(tryConvertAccessTrafficToBytes(plan.trafficnum(), plan.trafficunit()).value_or(0));
    traffic = limit.value + limit.unit;
  }
  QString period;
  if (plan.timeunit() == 0) {
    period = i18n::tr(QStringLiteral("unlimitedTime"));
  } else if (plan.timenum() != 0 && plan.timenum() != 1) {
    period = QString::number(plan.timenum()) + getTimeUnitText(plan.timeunit(), true);
  } else {
    period = getTimeUnitText(plan.timeunit(), false);
  }
  // A fully unlimited plan discards the traffic and period built above. `isUnlimited` alone covers
  // just the traffic, so such a plan still shows its period.
  if (plan.unlimited()) {
    return {i18n::tr(QStringLiteral("unlimited")), std::nullopt};
  }
  const QString title = i18n::tr(plan.repeat() ? QStringLiteral("periodic") : QStringLiteral("oneTime"));
  return {title, traffic + QLatin1Char('/') + period};
}

void AccessControlModel::setRemaining(std::int64_t bytes) {
  remainingBytes.set(bytes);
  const auto remaining = formatRemainingTrafficValue(bytes);
  remainingValue.set(remaining.value);
  remainingUnit.set(remaining.unit);
}

// The zero here does not mean used up: the empty texts and isUnlimited tell the two cases apart.
void AccessControlModel::clearRemaining() {
  remainingBytes.set(0);
  remainingValue.set(QString());
  remainingUnit.set(QString());
}

void AccessControlModel::parseTrafficPolicy(const Access& access) {
  const QString start = QString::fromStdString(access.starttime());
  const QString end = QString::fromStdString(access.endtime());
  startTime.set(start);
  endTime.set(end);
  if (isPolicyAbsent(access)) {
    limitType.set(LimitType::noPolicy);
    // Marking a missing policy as unlimited keeps syncCurrentPolicyTraffic from working out a
    // remainder from amounts that were never set.
    isUnlimited.set(true);
    clearRemaining();
    TrafficPolicyState state;
    state.limitType = LimitType::noPolicy;
    state.title = i18n::tr(QStringLiteral("noTrafficPolicy"));
    state.startTime = start;
    state.endTime = end;
    policyState.set(std::move(state));
    return;
  }
  const Plan& plan = access.plan();
  const bool unlimited = isTrafficUnlimitedPolicy(access);
  isUnlimited.set(unlimited);
  if (unlimited) {
    clearRemaining();
  } else {
    setRemaining(remainingTrafficBytes(plan.trafficnum(), plan.trafficunit(), usedBytes_));
  }
  auto [title, detail] = buildDisplayText(plan, unlimited);
  // The type follows the plan's own flags, not `unlimited`: a repeating plan with a negative
  // trafficleft is periodic although isUnlimited is true.
  const LimitType type = plan.unlimited() ? LimitType::unlimited : plan.repeat() ? LimitType::periodic : LimitType::oneTime;
  limitType.set(type);
  TrafficPolicyState state;
  state.limitType = type;
  state.title = std::move(title);
  state.detail = std::move(detail);
  state.trafficNum = plan.trafficnum();
  state.trafficUnit = plan.trafficunit();
  state.timeNum = plan.timenum();
  state.timeUnit = plan.timeunit();
  if (!unlimited) {
    // These texts come from the observables, so setRemaining must have run before this point.
    state.remainingValue = remainingValue.value();
    state.remainingUnit = remainingUnit.value();
  }
  state.startTime = start;
  state.endTime = end;
  policyState.set(std::move(state));
}

void AccessControlModel::syncCurrentPolicyTraffic(std::int64_t used) {
  if (!policyState.value()) {
    return;
  }
  // Works on a copy and sets it whole, so title, detail and times carry over while the remaining
  // texts change.
  TrafficPolicyState state = *policyState.value();
  if (!isUnlimited.value()) {
    setRemaining(remainingTrafficBytes(state.trafficNum.value_or(0), state.trafficUnit.value_or(0), used));
    state.remainingValue = remainingValue.value();
    state.remainingUnit = remainingUnit.value();
  } else {
    // Cleared rather than left alone, so an unlimited policy carries no remainder.
    state.remainingValue.reset();
    state.remainingUnit.reset();
  }
  policyState.set(std::move(state));
}

}  // namespace app
