/*
 * Compares what the system provider reads with the same facts taken separately from
 * /etc/machine-id, Qt and the build's version definition, then checks that an installed fake
 * replaces the provider until null is installed. A read yields either a record or an error text,
 * so the tests check which one they hold before using it.
 */
#include "platform/device_info/device_info_provider.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>

namespace {

// Gives an empty string when the file cannot be opened, which makes the caller skip. The trim
// drops the newline that ends the file.
QString machineIdFile() {
  QFile file(QStringLiteral("/etc/machine-id"));
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

TEST(SystemDeviceInfoProvider, ReadsTheMachineIdHostNameAndProductName) {
  const QString expectedId = machineIdFile();
  if (expectedId.isEmpty()) {
    GTEST_SKIP() << "no /etc/machine-id on this machine";
  }
  platform::SystemDeviceInfoProvider provider;
  const auto read = provider.readDevice();
  // The text after << is evaluated only when the assertion fails, so std::get<QString> cannot
  // throw on a successful read.
  ASSERT_TRUE(std::holds_alternative<platform::DeviceRecord>(read)) << std::get<QString>(read).toStdString();
  const auto& record = std::get<platform::DeviceRecord>(read);
  EXPECT_EQ(record.machineId, expectedId);
  EXPECT_EQ(record.computerName, QSysInfo::machineHostName());
  EXPECT_FALSE(record.productName.isEmpty());
  // The same identifier on every read.
  EXPECT_EQ(std::get<platform::DeviceRecord>(provider.readDevice()).machineId, expectedId);
}

TEST(SystemDeviceInfoProvider, ApplicationVersionIsTheBuildsProjectVersion) {
  platform::SystemDeviceInfoProvider provider;
  EXPECT_EQ(provider.applicationVersion(), QStringLiteral(EXPECTED_APP_VERSION));
}

TEST(DeviceInfoProviderInstall, InstalledProviderWinsUntilRemoved) {
  platform::FakeDeviceInfoProvider fake;
  fake.failure = QStringLiteral("unreadable");
  platform::setDeviceInfoProvider(&fake);
  EXPECT_EQ(&platform::deviceInfoProvider(), &fake);
  EXPECT_EQ(std::get<QString>(platform::deviceInfoProvider().readDevice()), QStringLiteral("unreadable"));
  // The fake lives on this test's stack and is installed by address, so it has to be taken out
  // before the test returns.
  platform::setDeviceInfoProvider(nullptr);
  EXPECT_NE(&platform::deviceInfoProvider(), &fake);
}

}  // namespace
