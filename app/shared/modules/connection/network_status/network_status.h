// Whether the computer has a real network link (wifi, mobile, ethernet), as an
// observable that follows each report at once, and a stream that announces
// changes of the set of real link kinds once a burst of reports has settled.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/modules/connection/network_status/connectivity_service.h"

namespace connection {

// One info line with its tag; unset, lines go to the application log (logUtil()).
using AppLogSink = std::function<void(const std::string& message, const std::string& tag)>;

class NetworkStatus {
 public:
  static constexpr kit::Duration kSettle{300};

  explicit NetworkStatus(std::shared_ptr<ConnectivityService> service, AppLogSink log = {});

  void initNetworkWatch();
  kit::Task<bool> hasRealNetwork();
  bool hasRealNetworkCached();
  kit::Observable<bool>& realNetworkAvailableListenable();
  kit::Subscription onRealNetworkChanged(std::function<void(const std::vector<LinkKind>&)> listener);

  static bool hasRealNetworkIn(const std::vector<LinkKind>& kinds);
  static std::vector<LinkKind> realNetworkTypesIn(const std::vector<LinkKind>& kinds);
  static bool shouldNotifyRealNetworkChange(const std::vector<LinkKind>& current,
                                            const std::optional<std::vector<LinkKind>>& previous);
  static std::string formatKinds(const std::vector<LinkKind>& kinds);

 private:
  static kit::Task<void> primeOnce(NetworkStatus* self, std::shared_ptr<bool> alive);
  static kit::Task<bool> queryFresh(NetworkStatus* self, std::shared_ptr<ConnectivityService> service);
  void onReport(const std::vector<LinkKind>& kinds);
  void emitIfRealNetworkChanged();

  std::shared_ptr<ConnectivityService> service_;
  AppLogSink log_;
  kit::Observable<bool> realNetworkAvailable_{true};
  kit::detail::ListenerList<std::vector<LinkKind>> realNetworkChanges_;
  std::optional<kit::Subscription> watchSubscription_;
  std::optional<std::vector<LinkKind>> lastConnectivityResults_;
  kit::Timer settleTimer_;
  std::optional<std::vector<LinkKind>> lastRealNetworkTypes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The process-wide watch over the platform's connectivity service, or the one
// installed with setNetworkStatus.
NetworkStatus& networkStatus();
// Installs `status` (not owned) as the process-wide watch; nullptr restores the
// platform's. For tests that drive connectivity through a fake service.
void setNetworkStatus(NetworkStatus* status);

}  // namespace connection
