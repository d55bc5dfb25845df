/*
 * Checks where the login data is kept and what removes it. Plain values go through the key-value
 * store into the JSON file, while both tokens go to the protected store and must not show up in
 * the file. The tests write through the static accessors, then look at the result from the other
 * side: the raw file bytes, the contents of secrets_, or the accessors after a reopen(). Writes
 * are queued, so a test calls settle() before it inspects either store, unless it wants to prove
 * that an awaited operation has done the writing itself.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSet>

#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "log_capture.h"
#include "storage_fixture.h"

namespace app {
namespace {

namespace keys = storage_keys;
using testing::StorageFixture;
using U = UserLoginStorage;

class UserLoginStorageTest : public StorageFixture {};

// Two kinds of "nothing stored" are kept apart: some getters give an empty string, while the
// last-login getters for text and the user group give nullopt. Callers depend on which one they
// get.
TEST_F(UserLoginStorageTest, BeforeTheFirstSignInEveryGetterGivesItsDefault) {
  EXPECT_EQ(U::getAccessToken(), "");
  EXPECT_EQ(U::getRefreshToken(), "");
  EXPECT_EQ(U::getUser(), "");
  EXPECT_EQ(U::getLastLoginMethod(), std::nullopt);
  EXPECT_EQ(U::getLastLoginAccount(), std::nullopt);
  EXPECT_EQ(U::getLastLoginAccountId(), std::nullopt);
  EXPECT_EQ(U::getLastLoginAccountType(), std::nullopt);
  EXPECT_EQ(U::getLastLoginPhoneCountryCode(), std::nullopt);
  EXPECT_EQ(U::getLastLoginPhoneIsoCode(), std::nullopt);
  EXPECT_FALSE(U::getRememberLoginAccount());
  EXPECT_EQ(U::getPendingMfaGate(), "");
  EXPECT_EQ(U::getNetworkID(), "");
  EXPECT_EQ(U::getNetworkName(), "");
  EXPECT_EQ(U::getNetworkUserGroup(), std::nullopt);
  EXPECT_EQ(U::getServerID(), "");
  EXPECT_EQ(U::getServerName(), "");
  EXPECT_FALSE(U::getServerAutoSelect());
  EXPECT_EQ(U::getConnectedNodeName("n", "s"), "");
  EXPECT_EQ(U::getDeviceSerialNumber(), "");
  EXPECT_EQ(U::getVersionIgnoreTimestamp(), 0);
  // A timestamp of 0 means no dismissal yet, so the reminder may show.
  EXPECT_TRUE(U::shouldShowVersionUpdate());
  EXPECT_FALSE(U::getZeroLogEnabled("acc"));
  EXPECT_FALSE(U::getLoggingAccountConfirmed());
}

TEST_F(UserLoginStorageTest, AccessorsSurviveARestart) {
  U::setAccessToken("at-1");
  U::setRefreshToken("rt-1");
  U::setUser("ann");
  U::setLastLoginMethod("phone");
  U::setLastLoginAccount("+86 138");
  U::setNetworkUserGroup("staff");
  U::setServerAutoSelect(true);
  U::setZeroLogEnabled("acc-1", true);
  U::setDeviceSerialNumberKey("dev-1");
  // After this the tokens can come only from secrets_ and the other values only from the file,
  // since the store has been closed and opened again.
  reopen();

  EXPECT_EQ(U::getAccessToken(), "at-1");
  EXPECT_EQ(U::getRefreshToken(), "rt-1");
  EXPECT_EQ(U::getUser(), "ann");
  EXPECT_EQ(U::getLastLoginMethod(), QStringLiteral("phone"));
  EXPECT_EQ(U::getLastLoginAccount(), QStringLiteral("+86 138"));
  EXPECT_EQ(U::getNetworkUserGroup(), QStringLiteral("staff"));
  EXPECT_TRUE(U::getServerAutoSelect());
  EXPECT_TRUE(U::getZeroLogEnabled("acc-1"));
  // The flag is kept per account: switching it on for one leaves another at its default.
  EXPECT_FALSE(U::getZeroLogEnabled("acc-2"));
  EXPECT_EQ(U::getDeviceSerialNumber(), "dev-1");
}

TEST_F(UserLoginStorageTest, TokensLiveInTheProtectedStoreAndNeverInTheFile) {
  U::setAccessToken("access-secret");
  EXPECT_EQ(U::getAccessToken(), "access-secret");  // at once
  U::setRefreshToken("refresh-secret");
  U::setUser("ann");
  settle();

  EXPECT_EQ(secrets_->contents().value("accessToken"), "access-secret");
  EXPECT_EQ(secrets_->contents().value("refreshToken"), "refresh-secret");
  // Both token values contain this word, so one search covers them. The search for the user name
  // below shows that the file was really written and the first check did not pass on an empty
  // file.
  EXPECT_FALSE(storeFileBytes().contains("secret"));
  EXPECT_TRUE(storeFileBytes().contains("ann"));
}

TEST_F(UserLoginStorageTest, TokensLeftInTheFileByAnEarlierVersionMoveToTheProtectedStore) {
  // The file has to be replaced while the store is closed, because the move of the tokens happens
  // on open().
  AppStorage::close();
  writeStoreFile(R"({"accessToken": "old-access", "refreshToken": "old-refresh", "user_name": "ann"})");
  open();
  settle();

  EXPECT_EQ(U::getAccessToken(), "old-access");
  EXPECT_EQ(U::getRefreshToken(), "old-refresh");
  EXPECT_EQ(secrets_->contents().value("accessToken"), "old-access");
  EXPECT_EQ(secrets_->contents().value("refreshToken"), "old-refresh");
  // Both old tokens start with this text, so neither may be left behind in the file once they have
  // moved; the user name stays.
  EXPECT_FALSE(storeFileBytes().contains("old-"));
  EXPECT_EQ(U::getUser(), "ann");
}

TEST_F(UserLoginStorageTest, WithoutAProtectedStoreTokensStayInMemoryForThisRunOnly) {
  AppStorage::close();
  // Set before open(), so that the store already finds no protected store when it meets the token
  // in the file.
  secrets_->setUnavailable(true);
  writeStoreFile(R"({"accessToken": "old-access"})");
  testing::LogCapture log("orbelan.storage");
  open();
  U::setRefreshToken("new-refresh");
  U::setAccessToken("new-access");
  settle();
  // One warning is enough for the run, although one token waits in the file and two more are set.
  EXPECT_EQ(log.lines.filter("kept in memory for this run only").size(), 1) << log.lines.join("\n").toStdString();
  EXPECT_FALSE(log.lines.join(" ").contains("new-"));  // no token in any line
  // The same value the file held before opening, so the file check below covers both the leftover
  // token and a newly set one.
  U::setAccessToken("old-access");

  EXPECT_TRUE(AppStorage::tokens().memoryOnly());
  EXPECT_EQ(U::getAccessToken(), "old-access");
  EXPECT_EQ(U::getRefreshToken(), "new-refresh");
  EXPECT_FALSE(storeFileBytes().contains("old-access"));
  EXPECT_FALSE(storeFileBytes().contains("new-refresh"));
  EXPECT_TRUE(secrets_->contents().isEmpty());
  EXPECT_TRUE(QCoro::waitFor(U::removeAll()));  // nothing of this run is stored to remove

  // secrets_ is still unavailable and the token was taken out of the file, so nothing can bring it
  // back after a restart.
  reopen();
  EXPECT_EQ(U::getAccessToken(), "");
}

// Every key of the store with a value, to see which ones sign-out removes.
QJsonObject everyKey() {
  // The sign-out tests compare key names, not values, so false and empty objects count as present
  // here. A key missing from this list is not covered by those tests. The tokens are left out
  // because fill() sets them through their own accessors.
  return QJsonObject{
      {keys::kUserName, "ann"},
      {keys::kLastLoginMethod, "username"},
      {keys::kLastLoginAccount, "ann"},
      {keys::kLastLoginAccountId, "id-1"},
      {keys::kLastLoginAccountType, "password"},
      {keys::kLastLoginPhoneCountryCode, "+86"},
      {keys::kLastLoginPhoneIsoCode, "CN"},
      {keys::kLastPasskeyCredentialId, "cred"},
      {keys::kLastLoginLocalPasskeyCredentials, QJsonArray{"c"}},
      {keys::kLastLoginHasPasskey, true},
      {keys::kRememberLoginAccount, true},
      {keys::kPendingMfaGate, "setup"},
      {keys::kSelectedNetwork, "net"},
      {keys::kSelectedNetworkName, "Net"},
      {keys::kSelectedNetworkUserGroup, "grp"},
      {keys::kSelectedServer, "node"},
      {keys::kSelectedServerName, "Node"},
      {keys::kSelectedServerAutoSelect, false},
      {keys::kConnectedNodeNameCache, QJsonObject{{"net/node", "Node"}}},
      {keys::kGrpcPubKey, "pub"},
      {keys::kDeviceSerialNumber, "dev"},
      {keys::kDeviceId, "old-dev"},
      {keys::kVersionIgnoreTimestamp, 1000},
      {keys::kZeroLogEnabledPrefix + "id-1", true},
      {keys::kLoggingAccountConfirmed, true},
      {keys::kSelectedLanguage, "en"},
      {keys::kPrivacyPolicyAccepted, true},
      {keys::kFeedbackDeviceInfoSnapshot, "{}"},
      {keys::kLoginMethodsCachePrefix + "m.example", QJsonObject{}},
      {keys::kRegistrationAttribution, QJsonObject{}},
      {keys::kRegistrationCurrentPlatform, "windows"},
      {keys::kLastConnection, "m.example"},
      {keys::kManagerConnectionHistory, QJsonArray{"m.example"}},
      {keys::kUseTlsPrefix + "m.example", true},
      {keys::kManagerIpsPrefix + "m.example", QJsonArray{"192.0.2.1"}},
      {keys::kConnectionDetailsSnapshot, QJsonObject{{"networkId", "net"}}},
      {keys::kEventNoticePrefix + "m.example", QJsonObject{}},
      {keys::kWhitelistRules, QJsonArray{}},
  };
}

// Sets make the comparison independent of key order and let a test subtract the removed keys.
QSet<QString> keySet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

class SignOutTest : public StorageFixture {
 protected:
  void fill() {
    const QJsonObject all = everyKey();
    for (auto it = all.begin(); it != all.end(); ++it) {
      kv().set(it.key(), it.value());
    }
    U::setAccessToken("at");
    U::setRefreshToken("rt");
    // Without this wait the tokens might not have reached secrets_ yet, and a removal test could
    // pass because there was nothing to remove.
    settle();
  }
};

TEST_F(SignOutTest, RemoveAllRemovesTheSessionKeysAndBothTokensAndKeepsEveryOtherKey) {
  fill();
  // No settle() follows: the awaited task may end only when both the file and the protected store
  // are up to date.
  ASSERT_TRUE(QCoro::waitFor(U::removeAll()));

  const QSet<QString> removed = {keys::kGrpcPubKey,           keys::kPendingMfaGate,
                                 keys::kFeedbackDeviceInfoSnapshot, keys::kUserName,
                                 keys::kSelectedNetwork,      keys::kSelectedNetworkUserGroup,
                                 keys::kSelectedNetworkName,  keys::kSelectedServer,
                                 keys::kSelectedServerName,   keys::kSelectedServerAutoSelect,
                                 keys::kConnectedNodeNameCache};
  // Equality works in both directions: it fails for a session key that stays and for any other key
  // that goes. Device, language and connection keys are among those that must stay.
  EXPECT_EQ(keySet(kv().keys()), keySet(everyKey().keys()) - removed);
  EXPECT_EQ(keySet(storeFileObject().keys()), keySet(everyKey().keys()) - removed);  // already on file
  EXPECT_EQ(U::getAccessToken(), "");
  EXPECT_EQ(U::getRefreshToken(), "");
  EXPECT_TRUE(secrets_->contents().isEmpty());
}

TEST_F(SignOutTest, ATokenRemovalTheProtectedStoreRefusesFailsTheSignOut) {
  fill();
  // Only the refresh token is refused. The access token is still removed, so a failed sign-out can
  // leave one of the two behind.
  secrets_->refuseRemovals("refreshToken", true);
  EXPECT_FALSE(QCoro::waitFor(U::removeAll()));

  // What is still stored stays readable, so the application does not claim a sign-out.
  EXPECT_EQ(U::getAccessToken(), "");
  EXPECT_EQ(U::getRefreshToken(), "rt");
  EXPECT_EQ(secrets_->contents().value("refreshToken"), "rt");
}

TEST_F(SignOutTest, ClearLastLoginSnapshotRemovesExactlyTheNineLastLoginKeys) {
  fill();
  QCoro::waitFor(U::clearLastLoginSnapshot());

  const QSet<QString> removed = {keys::kLastLoginMethod,        keys::kLastLoginAccount,
                                 keys::kLastLoginAccountId,      keys::kLastLoginPhoneCountryCode,
                                 keys::kLastLoginPhoneIsoCode,   keys::kLastLoginAccountType,
                                 keys::kLastPasskeyCredentialId, keys::kLastLoginLocalPasskeyCredentials,
                                 keys::kLastLoginHasPasskey};
  EXPECT_EQ(keySet(storeFileObject().keys()), keySet(everyKey().keys()) - removed);
  // Forgetting the last login is not a sign-out, so the session token stays.
  EXPECT_EQ(U::getAccessToken(), "at");
}

TEST_F(SignOutTest, OperationsThatCompleteAfterTheirRemovalHaveTheFileUpdated) {
  fill();
  // The file is read straight after the wait, without settle(), so the task itself has to cover
  // the file write.
  QCoro::waitFor(U::clearPendingMfaGate());
  EXPECT_FALSE(storeFileObject().contains(keys::kPendingMfaGate));
  QCoro::waitFor(U::removePubKey());
  EXPECT_FALSE(storeFileObject().contains(keys::kGrpcPubKey));
}

TEST_F(UserLoginStorageTest, NodeNameCacheTrimsItsIdsAndIgnoresBlankParts) {
  // The order of arguments is network, name, node, while the getter takes network and node. Spaces
  // and the tab are trimmed before the key is built, giving "net-1/node-9".
  U::setConnectedNodeName("  net-1 ", "Tokyo 1", " node-9\t");
  EXPECT_EQ(U::getConnectedNodeName("net-1", "node-9"), "Tokyo 1");
  EXPECT_EQ(kv().object(keys::kConnectedNodeNameCache), (QJsonObject{{"net-1/node-9", "Tokyo 1"}}));

  // Each of these three calls has one blank part: the name, the network, the node. All are
  // dropped, and the first one must not blank out the name stored before.
  U::setConnectedNodeName("net-1", "   ", "node-9");
  U::setConnectedNodeName("", "Other", "node-9");
  U::setConnectedNodeName("net-1", "Other", " ");
  EXPECT_EQ(kv().object(keys::kConnectedNodeNameCache), (QJsonObject{{"net-1/node-9", "Tokyo 1"}}));

  // A second entry is merged into the stored object, so the first one is still found.
  U::setConnectedNodeName("net-2", "Osaka", "node-1");
  EXPECT_EQ(U::getConnectedNodeName("net-2", "node-1"), "Osaka");
  EXPECT_EQ(U::getConnectedNodeName("net-1", "node-9"), "Tokyo 1");
  EXPECT_EQ(U::connectedNodeNameKey(" a ", " b "), "a/b");
}

TEST_F(UserLoginStorageTest, NodeNameCacheOfAnotherTypeReadsEmptyAndIsReplaced) {
  // A stored string in place of the object must not break the getter, and the next write replaces
  // it with a proper object.
  kv().set(keys::kConnectedNodeNameCache, "not an object");
  EXPECT_EQ(U::getConnectedNodeName("n", "s"), "");
  U::setConnectedNodeName("n", "Name", "s");
  EXPECT_EQ(U::getConnectedNodeName("n", "s"), "Name");
}

TEST_F(UserLoginStorageTest, SmallRulesOfTheAccessors) {
  // Device id of earlier versions as the fallback.
  kv().set(keys::kDeviceId, "legacy-device");
  EXPECT_EQ(U::getDeviceSerialNumber(), "legacy-device");
  // The older key is still stored, but from now on the newer one wins.
  U::setDeviceSerialNumberKey("device");
  EXPECT_EQ(U::getDeviceSerialNumber(), "device");

  // The rename follows only a user-name login.
  U::setLastLoginMethod("phone");
  U::setLastLoginAccount("+86 138");
  // After a phone login the stored account is a number, so a new user name must not overwrite it.
  U::syncLastLoginAccountAfterRename("new-name");
  EXPECT_EQ(U::getLastLoginAccount(), QStringLiteral("+86 138"));
  U::setLastLoginMethod("username");
  U::syncLastLoginAccountAfterRename("new-name");
  EXPECT_EQ(U::getLastLoginAccount(), QStringLiteral("new-name"));

  // Zero-log flags need an account.
  U::setZeroLogEnabled("", true);
  // With an empty account the key would be the bare prefix, which belongs to no account, so
  // nothing may be stored under it.
  EXPECT_FALSE(kv().contains(keys::kZeroLogEnabledPrefix));
  EXPECT_FALSE(U::getZeroLogEnabled(""));

  // Only the boolean true remembers the account.
  kv().set(keys::kRememberLoginAccount, "true");
  EXPECT_FALSE(U::getRememberLoginAccount());
  kv().set(keys::kRememberLoginAccount, true);
  EXPECT_TRUE(U::getRememberLoginAccount());
}

}  // namespace
}  // namespace app
