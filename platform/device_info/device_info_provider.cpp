/*
 * Reads the machine's identity through QSysInfo and keeps the process-wide choice of provider,
 * falling back to a system provider built on first use.
 */
#include "platform/device_info/device_info_provider.h"

#include <QSysInfo>

namespace platform {

DeviceRecordResult SystemDeviceInfoProvider::readDevice() const {
  DeviceRecord record;
  record.machineId = QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
  // Only the identifier is required; the text returned here becomes the failure alternative of the
  // result.
  if (record.machineId.isEmpty()) {
    return QStringLiteral("no machine identifier (/etc/machine-id missing or empty)");
  }
  record.computerName = QSysInfo::machineHostName();
  record.productName = QSysInfo::prettyProductName();
  return record;
}

std::optional<QString> SystemDeviceInfoProvider::applicationVersion() const {
  const QString version = QStringLiteral(ORBELAN_APP_VERSION);
  if (version.isEmpty()) {
    return std::nullopt;
  }
  return version;
}

namespace {
// Has no lock, and its target must stay alive while callers hold the reference they were given.
const DeviceInfoProvider* installed = nullptr;
}  // namespace

const DeviceInfoProvider& deviceInfoProvider() {
  static const SystemDeviceInfoProvider system;
  return installed ? *installed : system;
}

void setDeviceInfoProvider(const DeviceInfoProvider* provider) { installed = provider; }

}  // namespace platform
