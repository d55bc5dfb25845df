// The manager model, the sign-in defaults and the installation flag.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/kit/locator.h"
#include "app/shared/common/app_config_channel/app_config_channel.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "platform/secret_store/in_memory_secret_store.h"

namespace app {
namespace {

class YarvManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three addresses play different parts: joins to the first are redirected to the second,
    // and the third is where a fresh manager starts. They are process-wide, so TearDown puts the
    // built-in ones back.
    OfficialManagerAddresses::set({"old.example.com1", "new.example.com", "default.example.com"});
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
  }
  void TearDown() override {
    // The manager is dropped from the locator before storage closes, not after.
    kit::Locator::instance().clear();
    AppStorage::close();
    OfficialManagerAddresses::set(OfficialManagerAddresses::builtIn());
  }
  QTemporaryDir dir_;
};

TEST_F(YarvManagerTest, StartsAtTheDefaultAndRecordsJoins) {
  auto manager = kit::Locator::instance().put(std::make_shared<YarvManager>(), {}, true);
  EXPECT_EQ(manager->currentAddress.value(), "default.example.com");

  std::vector<QString> seen;
  auto subscription = manager->currentAddress.listen([&seen](const QString& address) { seen.push_back(address); });
  // Blanks are cut, case is ignored and only the host is replaced: "old.example.com1" becomes
  // "new.example.com" and the port 8443 stays.
  EXPECT_TRUE(manager->joinManager(" OLD.example.com1:8443 "));
  EXPECT_TRUE(manager->joinManager("m2.example"));

  EXPECT_EQ(seen, (std::vector<QString>{"new.example.com:8443", "m2.example"}));
  EXPECT_EQ(manager->history().getSavedLastConnection(), "m2.example");
  // Newest first, holding the redirected address and not the one typed.
  EXPECT_EQ(manager->history().getConnectionHistory(), (QStringList{"m2.example", "new.example.com:8443"}));

  // A later start begins where the last join left off.
  AppStorage::close();
  // The same directory with a new, empty secret store: the address can only come from what was
  // saved on disk.
  QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
  EXPECT_EQ(YarvManager().currentAddress.value(), "m2.example");
}

TEST(ConfigDefaults, LoginMethodsAndTabsStartAsTheSignInScreenExpects) {
  // Config's values are static and shared with other tests in the process, so they are reset
  // before they are read.
  Config::resetToDefaults();
  const std::map<QString, bool> expected = {
      {"wechat", false},          {"passkey", false},  {"usernameAndPassword", true}, {"emailAndPassword", true},
      {"phoneAndPassword", true}, {"emailCode", true}, {"apple", true},               {"google", true},
      {"phoneCode", true},        {"scan", true},      {"more", true}};
  // Comparing the whole map also catches a missing or an extra entry.
  EXPECT_EQ(Config::newLoginMethodResp().value(), expected);
  EXPECT_EQ(Config::newLoginTabsText().value(), (std::vector<QString>{"email", "phone"}));
  EXPECT_EQ(Config::forgetTabsText().value(), (std::vector<QString>{"email", "phone"}));

  // Changes one list first, so that the reset has something to undo.
  Config::newLoginTabsText().assign({"phone"});
  Config::resetToDefaults();
  EXPECT_EQ(Config::newLoginTabsText().value(), (std::vector<QString>{"email", "phone"}));
}

TEST(AppConfigChannel, IsNeverADiskImageInstallation) {
  // Asked without any storage opened: neither answer depends on it.
  EXPECT_FALSE(AppConfigChannel::isDmg());
  EXPECT_FALSE(AppConfigChannel::installedFromDmg());
}

}  // namespace
}  // namespace app
