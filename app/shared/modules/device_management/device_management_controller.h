// The devices page's logic: reloads the account's device list, renames a device and
// unbinds any device but the one in use. Overlapping rename and unbind operations
// share one loading counter, so the overlay shows from the first to the last.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/generated/manager_client.pb.h"

namespace app {

class DeviceService;
class UserModel;

enum class CommonDeviceManagementUnbindInteraction { iconButton };
enum class CommonDeviceManagementListDisplayType { listView };

struct CommonDeviceManagementConfig {
  CommonDeviceManagementUnbindInteraction unbindInteraction = CommonDeviceManagementUnbindInteraction::iconButton;
  CommonDeviceManagementListDisplayType listDisplayType = CommonDeviceManagementListDisplayType::listView;
};

// The payload of deviceManagementShowResult.
struct CommonDeviceManagementUiResult {
  QString message;  // translated
  bool success = false;
  bool isError = false;
  QString semanticId;
};

inline constexpr int kDeviceNameMaxLength = 128;

class CommonDeviceManagementController : public appbase::BaseController {
 public:
  // Without arguments: the registered user model and a device service over it.
  explicit CommonDeviceManagementController(std::shared_ptr<UserModel> userModel = nullptr,
                                            std::shared_ptr<DeviceService> service = nullptr);
  ~CommonDeviceManagementController() override;

  // The same combination whatever the view was given.
  const CommonDeviceManagementConfig config{};

  kit::Observable<bool> isLoading{false};
  kit::Observable<bool> isLoaded{false};
  kit::Observable<bool> loadFailed{false};

  int loadingCount() const { return loadingCount_; }
  // The account's devices (this device first), empty without a service.
  std::vector<manager::v25::client::Device::Info> devices() const;
  int connectedCount() const;
  DeviceService* service() const { return service_.get(); }
  UserModel* userModel() const { return userModel_.get(); }

  kit::Task<void> refreshDeviceList();
  kit::Task<void> fetchAndUpdateDeviceList();
  kit::Task<bool> renameDevice(QString deviceId, QString newName);
  kit::Task<bool> unbindDevice(QString deviceId);
  void beginLoading();
  void endLoading();

 protected:
  void init() override;

 private:
  void showResult(bool success, const char* messageKey, const char* semanticId);

  std::shared_ptr<UserModel> userModel_;
  std::shared_ptr<DeviceService> service_;
  int loadingCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app

Q_DECLARE_METATYPE(app::CommonDeviceManagementUiResult)
