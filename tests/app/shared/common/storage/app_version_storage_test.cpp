/*
 * Checks how the language choice, the privacy flag and a snapshot of the device are stored and
 * read back. AppVersionStorage is called through static functions, so each test compares its
 * answers with the raw entries seen through kv(). The fixture also puts a fake system locale in
 * place, because the web language depends on the device's language when no choice is stored.
 */
#include <gtest/gtest.h>

#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/feedback_device_info_snapshot.h"
#include "app/shared/common/storage/storage_keys.h"
#include "platform/system_locale/system_locale.h"
#include "storage_fixture.h"

namespace app {
namespace {

namespace keys = storage_keys;

class AppVersionStorageTest : public testing::StorageFixture {
 protected:
  void SetUp() override {
    // The storage comes up first and goes down last, so the fake locale is in force only while
    // storage is open.
    StorageFixture::SetUp();
    platform::setSystemLocaleProvider(&locale_);
  }
  void TearDown() override {
    // The platform was given the address of a member, so it has to be dropped before this fixture
    // object is destroyed.
    platform::setSystemLocaleProvider(nullptr);
    StorageFixture::TearDown();
  }
  platform::FixedSystemLocaleProvider locale_{QLocale(QLocale::Chinese, QLocale::China)};
};

TEST_F(AppVersionStorageTest, LanguageChoiceIsStoredOrRemovedForSystem) {
  EXPECT_EQ(AppVersionStorage::getLanguage(), "system");
  AppVersionStorage::setLanguage("en");
  EXPECT_EQ(AppVersionStorage::getLanguage(), "en");
  EXPECT_EQ(kv().text(keys::kSelectedLanguage), QStringLiteral("en"));
  // "system" is represented by the absence of the key, not by a stored word.
  AppVersionStorage::setLanguage("system");
  EXPECT_FALSE(kv().contains(keys::kSelectedLanguage));
  // Written past the setter: a stored language that is not accepted reads as "system", the same as
  // no entry.
  kv().set(keys::kSelectedLanguage, "fr");
  EXPECT_EQ(AppVersionStorage::getLanguage(), "system");

  AppVersionStorage::setPrivacyPolicyAccepted();
  EXPECT_EQ(kv().boolean(keys::kPrivacyPolicyAccepted), true);
}

TEST_F(AppVersionStorageTest, WebLanguageFollowsTheChoiceElseTheDevice) {
  EXPECT_EQ(AppVersionStorage::resolveWebLanguage(), "zh");
  AppVersionStorage::setLanguage("en");
  EXPECT_EQ(AppVersionStorage::resolveWebLanguage(), "en");  // although the device is Chinese
  AppVersionStorage::setLanguage("system");
  // With no choice stored, a device language other than Chinese gives "en", so German does not
  // come through as "de".
  locale_.setLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(AppVersionStorage::resolveWebLanguage(), "en");
  // Script and territory do not matter: Traditional Chinese for Taiwan gives "zh" just as the
  // fixture's locale does.
  locale_.setLocale(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  EXPECT_EQ(AppVersionStorage::resolveWebLanguage(), "zh");
}

// Field names as the generated protocol message spells its accessors.
struct FakeDeviceInfo {
  // No default is 0 or empty, so a member lost on the way through JSON would read back as a
  // different value and fail the match.
  qint64 category_ = 7, type_ = 2, language_ = 1;
  std::string os_ = "windows", name_ = "DESKTOP-1", model_ = "Windows 11 Pro", serial_ = "sn-1", version_ = "2.3.0";
  qint64 category() const { return category_; }
  qint64 type() const { return type_; }
  qint64 language() const { return language_; }
  const std::string& os() const { return os_; }
  const std::string& name() const { return name_; }
  const std::string& model() const { return model_; }
  const std::string& serialnumber() const { return serial_; }
  const std::string& version() const { return version_; }
};

TEST_F(AppVersionStorageTest, ASnapshotEqualToThisDeviceMatchesAfterARestart) {
  const FakeDeviceInfo info;
  const auto snapshot = FeedbackDeviceInfoSnapshot::fromDeviceInfo(info);
  AppVersionStorage::setFeedbackDeviceInfoSnapshot(snapshot.toJson());
  EXPECT_TRUE(kv().value(keys::kFeedbackDeviceInfoSnapshot).isString());  // kept as JSON text
  reopen();

  const auto stored = FeedbackDeviceInfoSnapshot::readFromStorage();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->matches(info));
  // Differs from the stored device in the name alone, which is enough to break the match.
  FakeDeviceInfo renamed;
  renamed.name_ = "DESKTOP-2";
  EXPECT_FALSE(stored->matches(renamed));

  AppVersionStorage::clearFeedbackDeviceInfoSnapshot();
  EXPECT_FALSE(FeedbackDeviceInfoSnapshot::readFromStorage());
}

TEST_F(AppVersionStorageTest, UnreadableSnapshotsCountAsNone) {
  // One wrongly typed member rejects the whole snapshot, even when the others are good: the first
  // row has a valid type of 2 but still gives nothing. The remaining rows are text that is no JSON
  // object, and a bare number.
  const QJsonValue stored[] = {
      QJsonValue(R"({"category": "7", "type": 2})"),  // a number member holding text
      QJsonValue(R"({"os": 5})"),
      QJsonValue("not json"),
      QJsonValue("[1, 2]"),
      QJsonValue(""),
      QJsonValue(12),
  };
  for (const QJsonValue& value : stored) {
    kv().set(keys::kFeedbackDeviceInfoSnapshot, value);
    EXPECT_FALSE(FeedbackDeviceInfoSnapshot::readFromStorage()) << value.toString().toStdString();
  }
  // Missing members read as 0 and "", and an object (not text) is accepted too.
  kv().set(keys::kFeedbackDeviceInfoSnapshot, QJsonObject{{"category", 7.0}, {"os", "windows"}});
  const auto partial = FeedbackDeviceInfoSnapshot::readFromStorage();
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->category, 7);
  EXPECT_EQ(partial->type, 0);
  EXPECT_EQ(partial->name, "");
}

}  // namespace
}  // namespace app
