/*
 * Turns link reports into an availability flag, set at once, and a change notice, sent after the
 * reports have been quiet for kSettle. The watch starts on first use by the cached, observable or
 * subscription calls, and one query then supplies the starting state. hasRealNetwork instead asks
 * the service each time. An unknown state counts as having a network, so a missing service or
 * failed query does not hold up a connect.
 */
#include "app/shared/modules/connection/network_status/network_status.h"

#include <QString>

#include <algorithm>

#include "app/shared/common/logging/log_utils.h"

namespace connection {

NetworkStatus::NetworkStatus(std::shared_ptr<ConnectivityService> service, AppLogSink log)
    : service_(std::move(service)), log_(std::move(log)) {
  if (!log_) {
    log_ = [](const std::string& message, const std::string& tag) {
      app::logUtil().info(QString::fromStdString(message), QString::fromStdString(tag));
    };
  }
}

bool NetworkStatus::hasRealNetworkIn(const std::vector<LinkKind>& kinds) {
  return !realNetworkTypesIn(kinds).empty();
}

// Keeps report order and drops repeats, so [wifi, wifi, ethernet] gives [wifi, ethernet].
// shouldNotifyRealNetworkChange relies on the lists having no duplicates.
std::vector<LinkKind> NetworkStatus::realNetworkTypesIn(const std::vector<LinkKind>& kinds) {
  std::vector<LinkKind> real;
  for (LinkKind kind : kinds) {
    const bool counts = kind == LinkKind::wifi || kind == LinkKind::mobile || kind == LinkKind::ethernet;
    if (counts && std::find(real.begin(), real.end(), kind) == real.end()) real.push_back(kind);
  }
  return real;
}

// Losing every link is not announced. Lists of equal size differ only if a current kind is absent
// from the previous list, so order is ignored: [wifi, ethernet] after [ethernet, wifi] is no
// change, while [ethernet] after [wifi] is one.
bool NetworkStatus::shouldNotifyRealNetworkChange(const std::vector<LinkKind>& current,
                                                  const std::optional<std::vector<LinkKind>>& previous) {
  if (current.empty()) return false;
  if (!previous || previous->size() != current.size()) return true;
  return std::any_of(current.begin(), current.end(), [&](LinkKind kind) {
    return std::find(previous->begin(), previous->end(), kind) == previous->end();
  });
}

std::string NetworkStatus::formatKinds(const std::vector<LinkKind>& kinds) {
  std::string text = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += platform::linkKindName(kinds[i]);
  }
  return text + "]";
}

void NetworkStatus::initNetworkWatch() {
  // Callers run this on each use; once a subscription is held it does nothing.
  if (watchSubscription_ || !service_) return;
  auto subscription = service_->onConnectivityChanged([this](const std::vector<LinkKind>& kinds) { onReport(kinds); });
  if (!subscription) return;  // a later call tries again
  watchSubscription_ = std::move(subscription);
  auto prime = primeOnce(this, alive_);
}

kit::Task<void> NetworkStatus::primeOnce(NetworkStatus* self, std::shared_ptr<bool> alive) {
  auto service = self->service_;
  auto query = service->checkConnectivity();
  std::optional<std::vector<LinkKind>> answer = co_await query;
  if (!*alive || !answer) co_return;
  self->lastConnectivityResults_ = *answer;
  self->realNetworkAvailable_.set(hasRealNetworkIn(*answer));
  // A report that settled while the query ran has already set the baseline, so it is kept.
  // Otherwise this answer becomes the baseline without a notice, and a first report with the same
  // kinds stays silent.
  if (!self->lastRealNetworkTypes_) self->lastRealNetworkTypes_ = realNetworkTypesIn(*answer);
}

void NetworkStatus::onReport(const std::vector<LinkKind>& kinds) {
  lastConnectivityResults_ = kinds;
  realNetworkAvailable_.set(hasRealNetworkIn(kinds));
  // Replacing the timer restarts the wait: reports at 0, 100 and 250 ms lead to one check at 550
  // ms.
  settleTimer_ = kit::processClock().after(kSettle, [this] { emitIfRealNetworkChanged(); });
}

void NetworkStatus::emitIfRealNetworkChanged() {
  if (!lastConnectivityResults_) return;
  const std::vector<LinkKind> current = realNetworkTypesIn(*lastConnectivityResults_);
  const std::optional<std::vector<LinkKind>> previous = lastRealNetworkTypes_;
  // Stored even when no notice follows. If wifi drops for longer than the settle time, the
  // baseline becomes [], and its return is announced as a change from [] to [wifi].
  lastRealNetworkTypes_ = current;
  if (!shouldNotifyRealNetworkChange(current, previous)) return;
  log_("Real network changed from=" + (previous ? formatKinds(*previous) : std::string("-")) +
           " to=" + formatKinds(current),
       "network.status");
  realNetworkChanges_.notify(current);
}

kit::Task<bool> NetworkStatus::hasRealNetwork() { return queryFresh(this, service_); }

// Holds its own pointer to the service, which therefore outlives the suspension.
kit::Task<bool> NetworkStatus::queryFresh(NetworkStatus* self, std::shared_ptr<ConnectivityService> service) {
  if (!service) co_return true;
  std::shared_ptr<bool> alive = self->alive_;
  auto query = service->checkConnectivity();
  std::optional<std::vector<LinkKind>> answer = co_await query;
  if (!answer) co_return true;  // a failing query never blocks a connect
  // Refreshes only the value behind hasRealNetworkCached; the observable and the change listeners
  // are not told.
  if (*alive) self->lastConnectivityResults_ = *answer;
  co_return hasRealNetworkIn(*answer);
}

bool NetworkStatus::hasRealNetworkCached() {
  initNetworkWatch();
  return !lastConnectivityResults_ || hasRealNetworkIn(*lastConnectivityResults_);
}

kit::Observable<bool>& NetworkStatus::realNetworkAvailableListenable() {
  initNetworkWatch();
  return realNetworkAvailable_;
}

kit::Subscription NetworkStatus::onRealNetworkChanged(std::function<void(const std::vector<LinkKind>&)> listener) {
  initNetworkWatch();
  return realNetworkChanges_.add(std::move(listener));
}

namespace {
NetworkStatus* installedStatus = nullptr;
}

NetworkStatus& networkStatus() {
  if (installedStatus != nullptr) return *installedStatus;
  // Built on the first call made with nothing installed, so a test that installs its own status
  // beforehand does not start the platform service.
  static NetworkStatus status{std::shared_ptr<ConnectivityService>(makePlatformConnectivityService())};
  return status;
}

void setNetworkStatus(NetworkStatus* status) { installedStatus = status; }

}  // namespace connection
