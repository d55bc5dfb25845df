// The user model: resets, token writes, rename generations and the bindings the
// manager reports.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "platform/secret_store/in_memory_secret_store.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

// Runs UserModel over a temporary folder and an in-memory secret store, and checks what it takes
// from the manager, what a local change overrides and what a reset clears. The fixture opens
// storage and writes a stored name before a test builds its model, which starts from that name.
// Tokens go through the model into UserLoginStorage, where the tests read them back. FakeDevices
// supplies the list that the model counts and empties.
class FakeDevices : public UserDeviceList {
 public:
  std::vector<pb::Device::Info> devices() const override { return list; }
  void clearDevices() override { list.clear(); }
  std::vector<pb::Device::Info> list;
};

// The password and rename flags are the opposite of a fresh model's defaults, where both are true,
// and the bindings are filled in. A test can therefore tell a value that went back to its default
// from one that was never applied.
pb::User::Info boundAccount() {
  pb::User::Info info;
  info.set_email("a@example.com");
  info.mutable_phone()->set_countrycode("+86");
  info.mutable_phone()->set_number("13800000000");
  info.set_totp(true);
  info.set_displayname("Ann");
  info.set_haspassword(false);
  info.mutable_apple()->set_bound(true);
  info.mutable_google()->set_bound(true);
  info.add_passkeys()->set_passkeyid("pk-1");
  info.set_mfaenabled(true);
  info.set_zerologenabled(true);
  info.set_allowzerolog(true);
  info.set_allowrename(false);
  info.set_allowupdatemfa(false);
  info.set_allowdelete(false);
  info.set_allowupdatepassword(false);
  return info;
}

class UserModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger's folders under the test location; lines wait in memory (no account yet).
    QStandardPaths::setTestModeEnabled(true);
    // waitFor blocks until the coroutine has finished, so storage is open before the stored name
    // is written below.
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
    QCoro::waitFor(logUtil().setLoggingEnabled(false));
    UserLoginStorage::setUser("stored-name");
  }
  void TearDown() override {
    // The locator is one instance for the whole process; a service left in it would reach the next
    // test.
    kit::Locator::instance().clear();
    AppStorage::close();
  }
  // Destroyed with the fixture, after TearDown has closed the storage that keeps its files here.
  QTemporaryDir dir_;
};

TEST_F(UserModelTest, StartsWithTheStoredNameAndDefaults) {
  UserModel model;
  EXPECT_EQ(model.userName.value(), "stored-name");
  EXPECT_EQ(model.emailText.value(), "未绑定");
  EXPECT_TRUE(model.allowRename.value());
  EXPECT_TRUE(model.hasPassword.value());
  EXPECT_EQ(model.mfaMethods.value(), MfaMethods{});
  EXPECT_TRUE(model.accessControl.value());
  EXPECT_EQ(model.renameGeneration(), 0);
}

TEST_F(UserModelTest, StaleFetchedNameLosesToALocalRename) {
  UserModel model;
  // The generation is 0 here and the rename raises it to 1. The fetched name tagged 0 is then
  // dropped, while the later one carrying the current generation is accepted.
  const int before = model.renameGeneration();  // read when the fetch was sent
  model.applyLocalRename("renamed");
  model.applyFetchedUsername("old-name", before);
  EXPECT_EQ(model.userName.value(), "renamed");
  model.applyFetchedUsername("fresh-name", model.renameGeneration());
  EXPECT_EQ(model.userName.value(), "fresh-name");
}

TEST_F(UserModelTest, UpdateTokenForgetsTheOldRefreshOnlyWhenAsked) {
  UserModel model;
  std::vector<QString> seen;
  // Recording the access token that is stored at the moment of the call is what makes the order
  // visible: "a1" means the new pair was not written yet.
  model.setTokenRefreshReset([&] { seen.push_back("reset with access=" + UserLoginStorage::getAccessToken()); });
  model.updateToken("a1", "r1");
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(model.isLoggedIn());
  model.updateToken("a2", "r2", true);
  // The reset runs before the new pair is stored.
  EXPECT_EQ(seen, (std::vector<QString>{"reset with access=a1"}));
  EXPECT_EQ(UserLoginStorage::getAccessToken(), "a2");
  EXPECT_EQ(UserLoginStorage::getRefreshToken(), "r2");
  // An empty pair is how the tokens are cleared; the model then reports signed out.
  model.updateToken("", "");
  EXPECT_FALSE(model.isLoggedIn());
}

TEST_F(UserModelTest, UpdateTokenResetsTheProcessWideRefreshInterceptorWhenAsked) {
  orbelan::net::GrpcClient client{orbelan::net::GrpcClientServices{}};
  // No reset callback is set on this model, so the request has to reach the shared interceptor by
  // the default route. The log line is the only sign of it that the test reads.
  auto interceptor = TokenRefreshInterceptor::shared(client);
  UserModel model;
  // The memory log outlives a single test, so earlier lines must go before a missing line can
  // prove anything.
  logUtil().clearMemoryLog();
  model.updateToken("a1", "r1");
  EXPECT_FALSE(logUtil().memoryLog().text().contains("Token refresh state reset after login"));
  model.updateToken("a2", "r2", true);
  EXPECT_TRUE(logUtil().memoryLog().text().contains("Token refresh state reset after login"));
}

TEST_F(UserModelTest, UnboundEmailAndPhoneGoBackToTheirDefaults) {
  UserModel model;
  model.applyAccountFields(boundAccount());
  EXPECT_EQ(model.emailText.value(), "a@example.com");
  EXPECT_EQ(model.phoneCountryCode.value(), "+86");
  EXPECT_EQ(model.mfaMethods.value(), (MfaMethods{true, "a@example.com", "13800000000"}));

  auto unbound = boundAccount();
  unbound.clear_email();
  // Only the number is cleared and "+86" is still in the message. The model must show no country
  // code all the same, because the number decides whether a phone is bound.
  unbound.mutable_phone()->clear_number();
  model.applyAccountFields(unbound);
  EXPECT_EQ(model.emailText.value(), "未绑定");
  EXPECT_EQ(model.phoneCountryCode.value(), "");
  // The authenticator flag stays true, since only the email and phone were removed from the
  // account.
  EXPECT_EQ(model.mfaMethods.value(), (MfaMethods{true, "", ""}));
}

TEST_F(UserModelTest, ResetAllStateKeepsThePermissions) {
  UserModel model;
  auto devices = std::make_shared<FakeDevices>();
  devices->list.resize(3);
  devices->list[0].set_connected(true);
  devices->list[2].set_connected(true);
  model.setDeviceModel(devices);
  // The count is refreshed by this call: two of the three entries are connected.
  model.updateOnlineDevicesCount();
  EXPECT_EQ(model.onlineDeviceCount.value(), 2);

  model.applyAccountFields(boundAccount());
  model.accountId = "acct-1";
  model.totpQrImage.set("png");
  model.totpSecret.set("secret");
  model.totpIssuer = "Issuer";
  model.currentNetworkId = "net-1";
  model.applyLocalRename("someone");
  logUtil().info("a line before the reset");
  // Without this check the line's absence after the reset could pass simply because it was never
  // logged.
  ASSERT_TRUE(model.memoryLog().text().contains("a line before the reset"));
  // Kept to tell a replaced access object from one that was only emptied.
  const auto oldAccess = model.accessControl.value();
  int accessNotices = 0;
  auto watch = model.accessControl.listen([&](const auto&) { ++accessNotices; });

  model.resetAllState();

  EXPECT_TRUE(devices->list.empty());
  EXPECT_EQ(model.onlineDeviceCount.value(), 0);
  EXPECT_EQ(model.accountId, "");
  EXPECT_EQ(model.userName.value(), "");
  EXPECT_EQ(model.displayName.value(), "");
  EXPECT_EQ(model.phoneCountryCode.value(), "");
  EXPECT_EQ(model.emailText.value(), "未绑定");
  EXPECT_TRUE(model.allowRename.value());
  EXPECT_TRUE(model.hasPassword.value());
  EXPECT_FALSE(model.appleBound.value());
  EXPECT_FALSE(model.googleBound.value());
  EXPECT_TRUE(model.passkeys.empty());
  EXPECT_EQ(model.mfaMethods.value(), MfaMethods{});
  EXPECT_FALSE(model.mfaEnabled.value());
  EXPECT_FALSE(model.zeroLogEnabled.value());
  // This flag and allowRename are reset, although the other permission flags checked at the end
  // are kept.
  EXPECT_FALSE(model.allowZeroLog.value());
  EXPECT_TRUE(model.totpQrImage.value().isEmpty());
  EXPECT_EQ(model.totpSecret.value(), "");
  EXPECT_EQ(model.totpIssuer, "");
  EXPECT_EQ(model.currentNetworkId, std::nullopt);
  EXPECT_FALSE(model.memoryLog().text().contains("a line before the reset"));
  EXPECT_NE(model.accessControl.value(), oldAccess);
  EXPECT_EQ(accessNotices, 1);
  // Not reset: the permissions and the rename generation.
  EXPECT_FALSE(model.allowUpdateMfa.value());
  EXPECT_FALSE(model.allowDelete.value());
  EXPECT_FALSE(model.allowUpdatePassword.value());
  // One local rename was made, and its count survives the reset. A name fetch sent before that
  // rename still carries 0 and cannot fill in the old name afterwards.
  EXPECT_EQ(model.renameGeneration(), 1);
}

TEST_F(UserModelTest, AccessUpdateNotifiesObserversOfTheSameModel) {
  UserModel model;
  int notices = 0;
  auto watch = model.accessControl.listen([&](const auto&) { ++notices; });
  pb::Access access;
  access.set_trafficused(1610612736);
  access.mutable_plan()->set_trafficnum(2);
  access.mutable_plan()->set_trafficunit(4);
  access.mutable_plan()->set_timeunit(3);
  access.mutable_plan()->set_timenum(1);
  model.applyAccess(access);
  // The whole update gives one notice on the outer value, so an observer listening there learns of
  // changes inside the access model.
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(model.accessControl.value()->usedValue.value(), "1.5");
  // 2 GB less the 1.5 GB used leaves half a GB, shown in the next smaller unit as 512 MB.
  EXPECT_EQ(model.accessControl.value()->remainingValue.value(), "512");
  EXPECT_EQ(model.accessControl.value()->remainingUnit.value(), "MB");
}

}  // namespace
}  // namespace app
