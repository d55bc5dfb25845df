#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/kit/observable.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/models/user/traffic_units.h"

namespace app {

enum class LimitType { unlimited, periodic, oneTime, noPolicy };

// The account's traffic plan as shown: an immutable value, replaced on change.
struct TrafficPolicyState {
  LimitType limitType = LimitType::noPolicy;
  QString title;
  std::optional<QString> detail;
  std::optional<std::int64_t> trafficNum;
  std::optional<std::int64_t> trafficUnit;
  std::optional<std::int64_t> timeNum;
  std::optional<std::int64_t> timeUnit;
  std::optional<QString> remainingValue;
  std::optional<QString> remainingUnit;
  QString startTime;
  QString endTime;
  friend bool operator==(const TrafficPolicyState&, const TrafficPolicyState&) = default;
};

// The account's traffic policy and the traffic used so far, as observable values
// and texts. Fed by the user service (User.Info.access) and the control stream
// (traffic used while connected).
class AccessControlModel {
 public:
  using Access = manager::v25::client::Access;
  using Plan = manager::v25::client::AccessControl;

  kit::Observable<QString> startTime;
  kit::Observable<QString> endTime;
  kit::Observable<QString> usedValue{QStringLiteral("0")};
  kit::Observable<QString> usedUnit{QStringLiteral("B")};
  kit::Observable<QString> remainingValue{QStringLiteral("0")};
  kit::Observable<QString> remainingUnit;
  kit::Observable<std::int64_t> remainingBytes{0};
  kit::Observable<LimitType> limitType{LimitType::unlimited};
  kit::Observable<bool> isUnlimited{true};
  kit::Observable<std::optional<TrafficPolicyState>> policyState;

  std::int64_t usedBytes() const { return usedBytes_; }

  // A negative value is ignored.
  void updateTrafficUsed(std::int64_t bytes);
  void parseTrafficPolicy(const Access& access);
  // Re-computes the remaining traffic of the current policy view for `usedBytes`.
  void syncCurrentPolicyTraffic(std::int64_t usedBytes);

  // (title, detail) of a plan.
  static std::pair<QString, std::optional<QString>> buildDisplayText(const Plan& plan, bool isUnlimited);
  // The period unit's text: 1 day, 2 week, 3 month, 4 year, other codes month.
  static QString getTimeUnitText(std::int64_t unit, bool plural);
  static bool isTrafficUnlimitedPolicy(const Access& access);
  static bool isPolicyAbsent(const Access& access);

 private:
  void setRemaining(std::int64_t bytes);
  void clearRemaining();

  std::int64_t usedBytes_ = 0;
};

}  // namespace app
