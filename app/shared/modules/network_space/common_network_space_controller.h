// The network-space screen's logic: loads the account's spaces, sorts them into
// categories, keeps the one expanded category and hands spaces over to the
// manager's web console with a one-time ticket (the view opens the address).
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/generated/manager_client.pb.h"

namespace app {

class UserRepository;
class UserModel;

enum class NetworkSpaceCategory { system, mine, enterprise, otherPersonal };

class CommonNetworkSpaceController : public appbase::BaseController {
 public:
  using Space = manager::v25::client::Space::Summary;
  using AddressBuilder = std::function<std::optional<QUrl>(const QString& ticket, const QString& managerAddress)>;

  // A new hand-over is ignored this long after one that produced an address.
  static constexpr kit::Duration kReopenGuard{1500};

  CommonNetworkSpaceController();
  ~CommonNetworkSpaceController() override;

  kit::Observable<std::optional<NetworkSpaceCategory>> expandedCategory;
  kit::ObservableList<Space> systemSpaces;
  kit::ObservableList<Space> mySpaces;
  kit::ObservableList<Space> enterpriseSpaces;
  kit::ObservableList<Space> otherPersonalSpaces;

  // Loads the spaces; a call during a load queues one more load (at most one) and
  // completes when that one has ended.
  kit::Task<void> refreshSpaces();

  const kit::ObservableList<Space>& listOf(NetworkSpaceCategory category) const;
  NetworkSpaceCategory categoryOf(const Space& space) const;
  bool canToggleCategory(NetworkSpaceCategory category) const;
  void toggleCategory(NetworkSpaceCategory category);
  bool canCreateSpace(NetworkSpaceCategory category) const;

  kit::Task<void> requestOpenSpace(Space space);
  kit::Task<void> requestOpenSystemSpace();
  kit::Task<void> requestCreateSpace();

  bool isLoading() const { return isLoading_; }
  bool isOpening() const { return isOpening_; }
  bool reopenGuardArmed() const;
  // The browser refused the address: a new attempt may follow at once.
  void releaseReopenGuard() { reopenNotBefore_.reset(); }

  // "zh-CN" for a Chinese user interface, else "en-US".
  static QString managerLanguage();
  // The current manager address; empty without a manager.
  static QString currentManagerAddress();

 protected:
  void init() override;

 private:
  kit::Task<bool> loadOnce();
  void applySpaces(const std::vector<Space>& spaces);
  void ensureExpandedCategory();
  kit::Task<void> openManager(AddressBuilder buildAddress, QString target);
  void notifyOpenFailed(const std::optional<QString>& message = std::nullopt);
  kit::ObservableList<Space>& mutableListOf(NetworkSpaceCategory category);

  std::shared_ptr<UserRepository> userRepository_;
  std::shared_ptr<UserModel> userModel_;
  bool isLoading_ = false;
  bool isOpening_ = false;
  std::optional<kit::MonoTime> reopenNotBefore_;
  // Waiters of the one queued load.
  std::shared_ptr<kit::Completer<void>> queued_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
