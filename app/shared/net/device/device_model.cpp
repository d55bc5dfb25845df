/*
 * Reads this device's identity through the platform provider, turns it into the description meant
 * for the manager, and holds the account's device list. fetchDeviceInfo fills the fields;
 * buildDeviceInfoProto runs it only while the identifier is empty, so later descriptions reuse the
 * name and model already read but take the version afresh. applyDeviceList and removeDevice
 * prepare a complete vector first and then assign it, so the observable list passes from old to
 * new content in one step.
 */
#include "app/shared/net/device/device_model.h"

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/utils/device_os.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/message_builders.h"

#include <algorithm>

namespace app {

// Only a matching pair is removed, and only once: "{{A}}" gives "{A}", "{}" gives an empty string,
// and "{ABC" comes back unchanged.
QString stripEnclosingBraces(const QString& id) {
  if (id.size() >= 2 && id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}'))) {
    return id.mid(1, id.size() - 2);
  }
  return id;
}

DeviceModel& attachDeviceModel(UserModel& userModel) {
  // The cast yields null both when no model is attached and when the attached one is of another
  // class; in either case a new DeviceModel takes its place.
  if (auto* attached = dynamic_cast<DeviceModel*>(userModel.deviceModel())) {
    return *attached;
  }
  auto model = std::make_shared<DeviceModel>();
  // Taken before the move below empties the pointer.
  DeviceModel& ref = *model;
  userModel.setDeviceModel(std::move(model));
  return ref;
}

DeviceModel::DeviceModel(const platform::DeviceInfoProvider* provider) : provider_(provider) {}

const platform::DeviceInfoProvider& DeviceModel::provider() const {
  return provider_ ? *provider_ : platform::deviceInfoProvider();
}

kit::Task<bool> DeviceModel::getCurrentDeviceInfo() { co_return fetchDeviceInfo(); }

bool DeviceModel::fetchDeviceInfo() {
  // Set before the read that can fail, so the version is refreshed even when false is returned;
  // the other fields then keep their earlier values.
  appVersion = getVersion();
  const platform::DeviceRecordResult read = provider().readDevice();
  if (const auto* failure = std::get_if<QString>(&read)) {
    logUtil().error(QStringLiteral("获取设备信息异常: ") + *failure);
    return false;
  }
  const auto& record = std::get<platform::DeviceRecord>(read);
  // The machine's identifier is used only while none is stored, and is then stored itself. This
  // keeps the serial number the same if the machine later reports a different identifier.
  const QString stored = UserLoginStorage::getDeviceSerialNumber();
  if (!stored.isEmpty()) {
    deviceId = stored;
  } else {
    deviceId = stripEnclosingBraces(record.machineId);
    UserLoginStorage::setDeviceSerialNumberKey(deviceId);
  }
  deviceName = record.computerName;
  model = record.productName;
  return true;
}

QString DeviceModel::getVersion() const { return provider().applicationVersion().value_or(QString()); }

DeviceLanguage DeviceModel::getCurrentDeviceLanguage() {
  return deviceLanguageForLocaleLanguage(i18n::Translator::languageOf(i18n::translator().locale()));
}

kit::Task<pb::Device::Info> DeviceModel::buildDeviceInfoProto() {
  // A failed read does not stop the build: the description then carries an empty serial number,
  // and the next build tries the read again.
  if (deviceId.isEmpty()) {
    auto read = getCurrentDeviceInfo();
    co_await read;
  }
  reportedVersion = getVersion();
  net::DeviceDescription description;
  description.category = deviceCategoryWireNumber(getCurrentDeviceCategory());
  description.type = deviceTypeWireNumber(getCurrentDeviceType());
  description.os = apputil::DeviceOsExtension::value(getCurrentDeviceOs()).toStdString();
  description.language = static_cast<int64_t>(getCurrentDeviceLanguage());
  description.name = deviceName.toStdString();
  description.model = model.toStdString();
  description.serialNumber = deviceId.toStdString();
  description.version = reportedVersion.toStdString();
  co_return net::makeDeviceInfo(description);
}

void DeviceModel::applyDeviceList(const pb::Device::List& list) {
  std::vector<pb::Device::Info> ordered;
  ordered.reserve(static_cast<std::size_t>(list.deviceinfos_size()));
  for (const auto& device : list.deviceinfos()) {
    if (device.current()) {
      // Inserting at the front keeps the others in the manager's order: A, B (current), C becomes
      // B, A, C. If several were marked current, the last of them would come first.
      ordered.insert(ordered.begin(), device);
    } else {
      ordered.push_back(device);
    }
  }
  deviceList.assign(std::move(ordered));
}

bool DeviceModel::removeDevice(const QString& id) {
  const std::string wanted = id.toStdString();
  std::vector<pb::Device::Info> kept;
  for (const auto& device : deviceList.value()) {
    if (device.id() != wanted) {
      kept.push_back(device);
    }
  }
  // A smaller size is the proof that something matched; without a match the observable list is not
  // assigned at all.
  const bool removed = kept.size() != deviceList.size();
  if (removed) {
    deviceList.assign(std::move(kept));
  }
  return removed;
}

int DeviceModel::connectedDeviceCount() const {
  return static_cast<int>(std::count_if(deviceList.value().begin(), deviceList.value().end(),
                                        [](const pb::Device::Info& device) { return device.connected(); }));
}

}  // namespace app
