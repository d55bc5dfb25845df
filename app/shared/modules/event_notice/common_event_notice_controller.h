// The one keeper of the manager's event notices: follows the current manager, keeps
// that manager's notices with the ids the user read and the banners the user closed
// (stored per manager), fetches fresh notices on request and drops each notice when
// its end time passes. It makes no UI and posts no actions.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/generation.h"
#include "app/kit/observable.h"
#include "app/kit/single_flight.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/generated/manager_client.pb.h"

namespace app {

class UserRepository;

class CommonEventNoticeController : public appbase::BaseController {
 public:
  using Notice = manager::v25::client::Campaign::Info;

  CommonEventNoticeController();

  // The registered controller; made and registered as permanent on first use.
  static std::shared_ptr<CommonEventNoticeController> instance();
  // The store key of a manager's entry.
  static QString keyFor(const QString& managerKey);
  QString key() const { return keyFor(managerKey_); }

  // Newest start first.
  kit::ObservableList<Notice> notices;
  kit::Observable<bool> loading{false};
  kit::Observable<bool> homeReady{false};
  kit::Observable<int> revision{0};
  // unreadCount() as an observable for the navigation rail, set at every revision.
  kit::Observable<int> unreadCountValue{0};

  void setManager(const QString& address);
  // One fetch at a time; a caller during a fetch joins it.
  kit::Task<void> refreshNotices();
  // Refreshes, then marks home ready (also when the fetch failed).
  kit::Task<void> prepareHome();

  std::vector<Notice> active() const;
  bool isUnread(const Notice& notice) const;
  int unreadCount() const;
  // The first eligible banner, or none.
  std::vector<Notice> banners() const;
  void markRead(const QStringList& ids);
  void closeBanner(const QString& campaignId);

  ~CommonEventNoticeController() override { *alive_ = false; }

  const QString& managerKey() const { return managerKey_; }
  const QStringList& readIds() const { return readIds_; }
  const QStringList& closedBannerIds() const { return closedBannerIds_; }
  bool expiryTimerActive() const { return expiryTimer_.isActive(); }

 protected:
  void onInit() override;
  void onClose() override;

 private:
  kit::Task<void> load(kit::Generation::Ticket ticket);
  void restore();
  void save();
  void removeExpired();
  void bumpRevision();

  QString managerKey_;
  QStringList readIds_;
  QStringList closedBannerIds_;
  kit::Generation generation_;
  kit::SingleFlight<void> pending_;
  kit::Timer expiryTimer_;
  kit::Subscription managerWorker_;
  kit::Subscription unreadWorker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
