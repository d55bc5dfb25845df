#pragma once

// What this computer says about itself: a machine identifier that stays the same
// across runs, the computer's name and the operating system's product name, and
// the application's own version. Behind an interface so that tests pick the values.

#include <QString>

#include <optional>
#include <variant>

namespace platform {

struct DeviceRecord {
  QString machineId;    // may come enclosed in braces
  QString computerName;
  QString productName;  // human-readable, e.g. "Debian GNU/Linux 12 (bookworm)"
};

// The record, or the reason it could not be read.
using DeviceRecordResult = std::variant<DeviceRecord, QString>;

class DeviceInfoProvider {
 public:
  virtual ~DeviceInfoProvider() = default;
  virtual DeviceRecordResult readDevice() const = 0;
  // Nothing when the version is not known.
  virtual std::optional<QString> applicationVersion() const = 0;
};

// /etc/machine-id (through QSysInfo), the host name, the distribution's pretty name,
// and the version the build was configured with.
class SystemDeviceInfoProvider final : public DeviceInfoProvider {
 public:
  DeviceRecordResult readDevice() const override;
  std::optional<QString> applicationVersion() const override;
};

// Values a test sets and changes.
class FakeDeviceInfoProvider final : public DeviceInfoProvider {
 public:
  DeviceRecord record;
  std::optional<QString> failure;  // set: readDevice() fails with this text
  std::optional<QString> version = QStringLiteral("1.2.3");

  DeviceRecordResult readDevice() const override {
    if (failure) {
      return *failure;
    }
    return record;
  }
  std::optional<QString> applicationVersion() const override { return version; }
};

// The provider the application uses: the one installed, else the system one.
const DeviceInfoProvider& deviceInfoProvider();
// Installs `provider` (not owned) for the process; nullptr restores the system one.
void setDeviceInfoProvider(const DeviceInfoProvider* provider);

}  // namespace platform
