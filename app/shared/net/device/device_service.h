#pragma once

// Keeps the account's device list in step with the manager (list, rename, unbind)
// and, when the feedback screen opens for a new feedback, makes sure the manager's
// record of this device matches what the device reports now. Never fails.

#include "app/kit/future.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/net/user_repository/user_repository.h"

#include <QString>

#include <functional>
#include <memory>

namespace app {

class UserModel;

class DeviceService {
 public:
  // Attaches a device model to `userModel` when it has none.
  DeviceService(UserModel& userModel, UserRepository& repository);
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  // Built with the registered user model and user repository; null while either is missing.
  static std::shared_ptr<DeviceService> fromLocator();

  DeviceModel& deviceModel() { return deviceModel_; }

  // Reloads the list; `onFailure` runs on a failure unless the call was dropped
  // because the session changed.
  kit::Task<void> getBindingDeviceList(std::function<void()> onFailure = {});
  kit::Task<bool> renameDevice(QString deviceId, QString newName);
  kit::Task<bool> unbindDevice(QString deviceId);
  void removeDeviceFromLocal(const QString& deviceId);
  kit::Task<void> syncDeviceInfoIfNeededForFeedbackEntry();

 private:
  void applyList(const manager::v25::client::Device::List& list);
  kit::Task<void> syncDeviceInfo();
  // This device's entry on the manager, loading the list when none is held.
  kit::Task<std::optional<manager::v25::client::Device::Info>> findCurrentDevice(std::string serialNumber);

  UserModel& userModel_;
  DeviceModel& deviceModel_;
  UserRepository& repository_;
  std::shared_ptr<void> keepModel_;
  std::shared_ptr<void> keepRepository_;
};

}  // namespace app
