/*
 * Checks how a device model turns the platform's device record, the current locale and the stored
 * identifier into the description sent to the manager, and how it orders and counts a received
 * device list. The fixture hands a fake provider to the model, so a test changes the machine by
 * editing that provider and then reading or building again. Identifier tests also look at the
 * key-value store, because a stored identifier takes priority over the one the machine reports.
 * The list tests go through applyDeviceList and read the result back from the model's observable
 * list.
 */
#include "app/shared/net/device/device_model.h"

#include <gtest/gtest.h>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "tests/app/shared/common/storage/storage_fixture.h"
#include "tests/support/kit/virtual_loop.h"

namespace app {
namespace {

namespace keys = storage_keys;

class DeviceModelTest : public testing::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // The identifier is given with braces on purpose: the tests expect it stored and sent without
    // them. The second value ends up as the device name and the third as the model text.
    provider_.record = {QStringLiteral("{4C4C4544-0042-3510-8051-B4C04F4E4332}"), QStringLiteral("desk-07"),
                        QStringLiteral("Debian GNU/Linux 12 (bookworm)")};
    provider_.version = QStringLiteral("2.4.1");
    // The translator is shared by the whole process, so the locale is kept here and put back in
    // TearDown. Otherwise a test that switches to Chinese would affect the ones after it.
    savedLocale_ = i18n::translator().locale();
  }
  void TearDown() override {
    i18n::translator().setLocale(savedLocale_);
    StorageFixture::TearDown();
  }

  testsupport::VirtualLoop loop_;
  platform::FakeDeviceInfoProvider provider_;
  QLocale savedLocale_;
};

// Builds the expected message by hand and compares serialized bytes, so an additional field set by
// the model fails the test even if every listed field is right. DebugString is printed on a
// mismatch because the bytes are hard to read.
TEST_F(DeviceModelTest, DescriptionCarriesExactlyTheWireValues) {
  i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
  DeviceModel model(&provider_);
  const auto info = loop_.run(model.buildDeviceInfoProto());
  ASSERT_TRUE(info);

  pb::Device::Info expected;
  expected.set_category(7);
  expected.set_type(2);
  expected.set_os("windows");
  // 2 stands for Chinese, which follows from the locale set at the top of this test.
  expected.set_language(2);
  expected.set_name("desk-07");
  expected.set_model("Debian GNU/Linux 12 (bookworm)");
  expected.set_serialnumber("4C4C4544-0042-3510-8051-B4C04F4E4332");
  expected.set_version("2.4.1");
  // Byte for byte: id, connected and current are never set by the client.
  EXPECT_EQ(info->SerializeAsString(), expected.SerializeAsString()) << info->DebugString();
  EXPECT_EQ(model.reportedVersion, QStringLiteral("2.4.1"));
  EXPECT_EQ(model.appVersion, QStringLiteral("2.4.1"));
}

// Only the language part of the locale counts: Chinese with Taiwan still gives 2, and German falls
// back to 1 just as English does. One model serves all rows, so the locale has to be read at each
// build and not when the model is constructed.
TEST_F(DeviceModelTest, LanguageFollowsTheCurrentLocale) {
  DeviceModel model(&provider_);
  const struct {
    QLocale locale;
    int64_t language;
  } cases[] = {
      {QLocale(QLocale::Chinese, QLocale::Taiwan), 2},
      {QLocale(QLocale::English, QLocale::UnitedStates), 1},
      {QLocale(QLocale::German, QLocale::Germany), 1},
  };
  for (const auto& c : cases) {
    i18n::translator().setLocale(c.locale);
    const auto info = loop_.run(model.buildDeviceInfoProto());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->language(), c.language) << c.locale.name().toStdString();
  }
}

// The first model stores the stripped identifier. The second one, built on the same store, must
// take it from there although the provider now reports another machine, while the computer name is
// not pinned and follows the provider.
TEST_F(DeviceModelTest, IdentifierIsStoredWithoutBracesAndThenWins) {
  DeviceModel first(&provider_);
  ASSERT_TRUE(first.fetchDeviceInfo());
  EXPECT_EQ(first.deviceId, QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4E4332"));
  EXPECT_EQ(kv().text(keys::kDeviceSerialNumber), QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4E4332"));

  // A later run on a machine that reports another identifier keeps the stored one.
  provider_.record.machineId = QStringLiteral("something-else");
  provider_.record.computerName = QStringLiteral("renamed-host");
  DeviceModel second(&provider_);
  ASSERT_TRUE(second.fetchDeviceInfo());
  EXPECT_EQ(second.deviceId, QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4E4332"));
  EXPECT_EQ(second.deviceName, QStringLiteral("renamed-host"));
}

// One enclosing pair is removed at most, and only when both ends have a brace. So "{{ABC}}"
// becomes "{ABC}", "{ABC" stays as it is, and "{}" leaves an empty string.
TEST_F(DeviceModelTest, IdentifierEdgeCases) {
  EXPECT_EQ(stripEnclosingBraces(QStringLiteral("{ABC}")), QStringLiteral("ABC"));
  EXPECT_EQ(stripEnclosingBraces(QStringLiteral("ABC")), QStringLiteral("ABC"));
  EXPECT_EQ(stripEnclosingBraces(QStringLiteral("{{ABC}}")), QStringLiteral("{ABC}"));
  EXPECT_EQ(stripEnclosingBraces(QStringLiteral("{ABC")), QStringLiteral("{ABC"));
  EXPECT_EQ(stripEnclosingBraces(QStringLiteral("{}")), QString());
}

// With only the older key present its value becomes the device identifier, ahead of the provider's
// machine identifier. The newer key must stay absent afterwards, so reading does not migrate the
// store.
TEST_F(DeviceModelTest, OlderKeyIsUsedAndNotCopied) {
  kv().set(keys::kDeviceId, QStringLiteral("legacy-id"));
  DeviceModel model(&provider_);
  ASSERT_TRUE(model.fetchDeviceInfo());
  EXPECT_EQ(model.deviceId, QStringLiteral("legacy-id"));
  EXPECT_FALSE(kv().contains(keys::kDeviceSerialNumber));
}

// With a failing provider and no version, fetching reports false and leaves the identifier empty,
// yet the description is still produced with empty strings and its fixed category. Nothing may be
// stored, since a stored empty identifier would be found by later runs.
TEST_F(DeviceModelTest, UnreadableDeviceFailsSoftAndTheDescriptionStillBuilds) {
  provider_.failure = QStringLiteral("no machine identifier");
  provider_.version.reset();
  DeviceModel model(&provider_);
  // The run result is dereferenced to reach the bool inside; the task finishes normally and
  // reports the failure as its value.
  EXPECT_FALSE(*loop_.run(model.getCurrentDeviceInfo()));
  EXPECT_TRUE(model.deviceId.isEmpty());
  EXPECT_EQ(model.appVersion, QString());
  const auto info = loop_.run(model.buildDeviceInfoProto());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->serialnumber(), "");
  EXPECT_EQ(info->version(), "");
  EXPECT_EQ(info->category(), 7);
  EXPECT_FALSE(kv().contains(keys::kDeviceSerialNumber));
}

pb::Device::Info device(const std::string& id, bool current, bool connected = false) {
  pb::Device::Info info;
  info.set_id(id);
  info.set_current(current);
  info.set_connected(connected);
  return info;
}

// Reads the identifiers in shown order, so one comparison covers both content and order.
std::vector<std::string> ids(const DeviceModel& model) {
  std::vector<std::string> out;
  for (const auto& d : model.deviceList.value()) out.push_back(d.id());
  return out;
}

// The current device moves to the front wherever it was received, and the others keep their
// relative order: a, b, me becomes me, a, b. Without a current device the order is unchanged.
TEST_F(DeviceModelTest, ListPutsTheCurrentDeviceFirstAndKeepsTheOthersInOrder) {
  const struct {
    std::vector<pb::Device::Info> received;
    std::vector<std::string> shown;
  } cases[] = {
      {{device("a", false), device("b", false), device("me", true)}, {"me", "a", "b"}},
      {{device("me", true), device("a", false), device("b", false)}, {"me", "a", "b"}},
      {{device("a", false), device("b", false)}, {"a", "b"}},
      {{}, {}},
  };
  // The model is shared by all rows, so each apply has to replace the previous list. The last row,
  // an empty list, would fail if entries were merely added.
  DeviceModel model(&provider_);
  for (const auto& c : cases) {
    pb::Device::List list;
    for (const auto& d : c.received) *list.add_deviceinfos() = d;
    model.applyDeviceList(list);
    EXPECT_EQ(ids(model), c.shown);
  }
}

// Two entries share the identifier "a", one connected and one not. Connected at first are a, x and
// me, which makes 3; removing "a" drops both of its entries and leaves x and me, which makes 2. An
// unknown identifier returns false.
TEST_F(DeviceModelTest, RemoveDropsEveryMatchAndCountsConnected) {
  DeviceModel model(&provider_);
  pb::Device::List list;
  *list.add_deviceinfos() = device("a", false, true);
  *list.add_deviceinfos() = device("x", false, true);
  *list.add_deviceinfos() = device("a", false, false);
  *list.add_deviceinfos() = device("me", true, true);
  model.applyDeviceList(list);
  EXPECT_EQ(model.connectedDeviceCount(), 3);
  EXPECT_TRUE(model.removeDevice(QStringLiteral("a")));
  EXPECT_EQ(ids(model), (std::vector<std::string>{"me", "x"}));
  EXPECT_EQ(model.connectedDeviceCount(), 2);
  EXPECT_FALSE(model.removeDevice(QStringLiteral("zz")));
}

TEST(DeviceKind, CategoryAndTypeNumbers) {
  EXPECT_EQ(deviceCategoryWireNumber(DeviceCategory::pc), 7);
  EXPECT_TRUE(DeviceModel::isPhone(2));
  EXPECT_TRUE(DeviceModel::isTable(3));
  EXPECT_TRUE(DeviceModel::isWeb(5));
  EXPECT_TRUE(DeviceModel::isPc(7));
  EXPECT_FALSE(DeviceModel::isPc(2));
  // Several enum positions share one wire number, for instance 2, 15 and 18 all give 2. The
  // positions are cast from plain integers, so reordering the enum breaks this table.
  const struct {
    int position;
    int64_t wire;
  } cases[] = {{0, 1}, {1, 1}, {4, 1}, {14, 1}, {17, 1}, {2, 2}, {15, 2}, {18, 2},
               {3, 3}, {16, 3}, {19, 3}, {13, 4}, {20, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(deviceTypeWireNumber(static_cast<apputil::DeviceType>(c.position)), c.wire) << c.position;
  }
}

}  // namespace
}  // namespace app
