#pragma once

// This device (identifier, name, operating system, application version) and the
// account's devices, this device first. Owned by the user model; runs on the loop.

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/models/user/user_device_list.h"
#include "app/shared/net/device/device_kind.h"
#include "platform/device_info/device_info_provider.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace app {

namespace pb = manager::v25::client;

class UserModel;

class DeviceModel final : public UserDeviceList {
 public:
  // `provider` is not owned; nullptr reads the process-wide provider at each use.
  explicit DeviceModel(const platform::DeviceInfoProvider* provider = nullptr);
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  QString deviceId;         // persistent identifier, sent as serialNumber
  QString reportedVersion;  // version in the last description built
  QString deviceName;
  QString model;            // operating system's product name
  std::optional<QString> appVersion;
  // The account's devices ("devices"), this device first.
  kit::ObservableList<pb::Device::Info> deviceList;

  std::vector<pb::Device::Info> devices() const override { return deviceList.value(); }
  void clearDevices() override { deviceList.clear(); }

  // Reads this device again; false when it could not be read. Never fails.
  kit::Task<bool> getCurrentDeviceInfo();
  // The read itself: the stored identifier wins over the machine's; logs a failure.
  bool fetchDeviceInfo();
  // The application's version, "" when unknown.
  QString getVersion() const;
  // This device's description for the manager; reads the device first when it was
  // never read. id, connected and current stay unset.
  kit::Task<pb::Device::Info> buildDeviceInfoProto();

  // Replaces the list with the manager's, the entry marked current first.
  void applyDeviceList(const pb::Device::List& list);
  // Removes every device with this id; true when one was removed.
  bool removeDevice(const QString& id);
  int connectedDeviceCount() const;

  static DeviceCategory getCurrentDeviceCategory() { return DeviceCategory::pc; }
  static apputil::DeviceOs getCurrentDeviceOs() { return apputil::DeviceOs::windows; }
  static apputil::DeviceType getCurrentDeviceType() { return apputil::DeviceType::pcWindows; }
  // From the translation system's current locale.
  static DeviceLanguage getCurrentDeviceLanguage();

  static bool isPhone(int64_t category) { return category == 2; }
  static bool isTable(int64_t category) { return category == 3; }
  static bool isWeb(int64_t category) { return category == 5; }
  static bool isPc(int64_t category) { return category == 7; }

 private:
  const platform::DeviceInfoProvider& provider() const;

  const platform::DeviceInfoProvider* provider_;
};

// The user model's device model, made and attached on first use.
DeviceModel& attachDeviceModel(UserModel& userModel);

// One pair of enclosing braces removed ("{ABC}" -> "ABC").
QString stripEnclosingBraces(const QString& id);

}  // namespace app
