/*
 * Maps the account, network, server, device and logging settings to keys of one key-value store,
 * and the two sign-in tokens to the vault. Nothing is cached here, so each call works on what the
 * store or the vault holds at that moment. The setters do not wait for the file, while the
 * coroutines that clear keys remove them first and then await fileReached(). removeAll() ends a
 * session but leaves the last-login keys, which clearLastLoginSnapshot() removes separately.
 */
#include "app/shared/common/storage/user_login_storage.h"

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_clock.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/token_vault.h"

namespace app {

namespace keys = storage_keys;

namespace {

KeyValueStore& kv() { return AppStorage::store(); }

// Folds a missing key into the fallback, so its callers cannot tell "never stored" from a stored
// empty text. Getters whose callers need that difference return kv().text() directly.
QString textOr(const QString& key, const QString& fallback = {}) { return kv().text(key).value_or(fallback); }

void setText(const QString& key, const QString& value) { kv().set(key, value); }

// 86,400,000 ms; the LL suffix keeps the whole product in 64 bits.
constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;
constexpr qint64 kVersionReminderPauseDays = 3;

}  // namespace

QString UserLoginStorage::getAccessToken() { return AppStorage::tokens().token(keys::kAccessToken); }
void UserLoginStorage::setAccessToken(const QString& token) { AppStorage::tokens().setToken(keys::kAccessToken, token); }
QString UserLoginStorage::getRefreshToken() { return AppStorage::tokens().token(keys::kRefreshToken); }
void UserLoginStorage::setRefreshToken(const QString& token) {
  AppStorage::tokens().setToken(keys::kRefreshToken, token);
}

QString UserLoginStorage::getUser() { return textOr(keys::kUserName); }
void UserLoginStorage::setUser(const QString& name) { setText(keys::kUserName, name); }

void UserLoginStorage::setLastLoginMethod(const QString& method) { setText(keys::kLastLoginMethod, method); }
std::optional<QString> UserLoginStorage::getLastLoginMethod() { return kv().text(keys::kLastLoginMethod); }
void UserLoginStorage::setLastLoginAccount(const QString& account) { setText(keys::kLastLoginAccount, account); }
std::optional<QString> UserLoginStorage::getLastLoginAccount() { return kv().text(keys::kLastLoginAccount); }
void UserLoginStorage::setLastLoginAccountId(const QString& id) { setText(keys::kLastLoginAccountId, id); }
std::optional<QString> UserLoginStorage::getLastLoginAccountId() { return kv().text(keys::kLastLoginAccountId); }
std::optional<QString> UserLoginStorage::getLastPasskeyCredentialId() {
  return kv().text(keys::kLastPasskeyCredentialId);
}
void UserLoginStorage::setLastLoginAccountType(const QString& type) { setText(keys::kLastLoginAccountType, type); }
std::optional<QString> UserLoginStorage::getLastLoginAccountType() {
  return kv().text(keys::kLastLoginAccountType);
}
void UserLoginStorage::setLastLoginPhoneCountryCode(const QString& code) {
  setText(keys::kLastLoginPhoneCountryCode, code);
}
std::optional<QString> UserLoginStorage::getLastLoginPhoneCountryCode() {
  return kv().text(keys::kLastLoginPhoneCountryCode);
}
void UserLoginStorage::setLastLoginPhoneIsoCode(const QString& code) { setText(keys::kLastLoginPhoneIsoCode, code); }
std::optional<QString> UserLoginStorage::getLastLoginPhoneIsoCode() {
  return kv().text(keys::kLastLoginPhoneIsoCode);
}

// The getter returns an optional, and an empty optional never equals the literal, so with no
// recorded login nothing is written. After a login by another method the stored account is not the
// user name and has to stay as it is.
void UserLoginStorage::syncLastLoginAccountAfterRename(const QString& name) {
  if (getLastLoginMethod() == QStringLiteral("username")) {
    setLastLoginAccount(name);
  }
}

QCoro::Task<> UserLoginStorage::clearLastLoginSnapshot() {
  for (const QString& key : {keys::kLastLoginMethod, keys::kLastLoginAccount, keys::kLastLoginAccountId,
                             keys::kLastLoginPhoneCountryCode, keys::kLastLoginPhoneIsoCode,
                             keys::kLastLoginAccountType, keys::kLastPasskeyCredentialId,
                             keys::kLastLoginLocalPasskeyCredentials, keys::kLastLoginHasPasskey}) {
    // All removals are made before the single wait below, so the caller waits for the file once
    // and not once per key.
    kv().remove(key);
  }
  auto written = kv().fileReached();
  co_await written;
}

bool UserLoginStorage::getRememberLoginAccount() {
  return kv().boolean(keys::kRememberLoginAccount).value_or(false);
}

void UserLoginStorage::setPendingMfaGate(const QString& value) { setText(keys::kPendingMfaGate, value); }
QString UserLoginStorage::getPendingMfaGate() { return textOr(keys::kPendingMfaGate); }
// Unlike the setter, this completes only after fileReached() does, so a caller can await it before
// a step that relies on the gate being gone from the file.
QCoro::Task<> UserLoginStorage::clearPendingMfaGate() {
  kv().remove(keys::kPendingMfaGate);
  auto written = kv().fileReached();
  co_await written;
}

void UserLoginStorage::setNetwork(const QString& id) { setText(keys::kSelectedNetwork, id); }
QString UserLoginStorage::getNetworkID() { return textOr(keys::kSelectedNetwork); }
void UserLoginStorage::setNetworkName(const QString& name) { setText(keys::kSelectedNetworkName, name); }
QString UserLoginStorage::getNetworkName() { return textOr(keys::kSelectedNetworkName); }
void UserLoginStorage::setNetworkUserGroup(const QString& group) { setText(keys::kSelectedNetworkUserGroup, group); }
std::optional<QString> UserLoginStorage::getNetworkUserGroup() { return kv().text(keys::kSelectedNetworkUserGroup); }

void UserLoginStorage::setServerId(const QString& id) { setText(keys::kSelectedServer, id); }
QString UserLoginStorage::getServerID() { return textOr(keys::kSelectedServer); }
void UserLoginStorage::setServerName(const QString& name) { setText(keys::kSelectedServerName, name); }
QString UserLoginStorage::getServerName() { return textOr(keys::kSelectedServerName); }
void UserLoginStorage::setServerAutoSelect(bool autoSelect) { kv().set(keys::kSelectedServerAutoSelect, autoSelect); }
bool UserLoginStorage::getServerAutoSelect() { return kv().boolean(keys::kSelectedServerAutoSelect).value_or(false); }

// Builds the key for both writing and reading the cache, so the two always agree: " net1 " and
// "node7" give "net1/node7". Changing the format would make the entries already stored
// unreachable.
QString UserLoginStorage::connectedNodeNameKey(const QString& networkId, const QString& serviceNodeId) {
  return networkId.trimmed() + QLatin1Char('/') + serviceNodeId.trimmed();
}

void UserLoginStorage::setConnectedNodeName(const QString& networkId, const QString& name,
                                            const QString& serviceNodeId) {
  const QString network = networkId.trimmed();
  const QString node = serviceNodeId.trimmed();
  const QString nodeName = name.trimmed();
  // A blank part makes the call do nothing: a blank name does not erase the name remembered
  // earlier for that node.
  if (network.isEmpty() || node.isEmpty() || nodeName.isEmpty()) {
    return;
  }
  // The cache is one JSON object under one key, so adding a name means reading the whole object,
  // changing one entry and storing it all again. Entries of other nodes are carried over, and a
  // missing cache starts empty.
  QJsonObject cache = kv().object(keys::kConnectedNodeNameCache).value_or(QJsonObject());
  cache.insert(connectedNodeNameKey(network, node), nodeName);
  kv().set(keys::kConnectedNodeNameCache, cache);
}

QString UserLoginStorage::getConnectedNodeName(const QString& networkId, const QString& serviceNodeId) {
  const auto cache = kv().object(keys::kConnectedNodeNameCache);
  if (!cache) {
    return {};
  }
  const QJsonValue entry = cache->value(connectedNodeNameKey(networkId, serviceNodeId));
  if (entry.isUndefined() || entry.isNull()) {
    return {};
  }
  // A value that is not a string is converted instead of dropped, so a stored number 7 reads as
  // "7".
  return entry.isString() ? entry.toString() : entry.toVariant().toString();
}

void UserLoginStorage::setGrpcPubKey(const QString& key) { setText(keys::kGrpcPubKey, key); }
QCoro::Task<> UserLoginStorage::removePubKey() {
  kv().remove(keys::kGrpcPubKey);
  auto written = kv().fileReached();
  co_await written;
}

void UserLoginStorage::setDeviceSerialNumberKey(const QString& id) { setText(keys::kDeviceSerialNumber, id); }
QString UserLoginStorage::getDeviceSerialNumber() {
  // Tests whether the key is present, not whether its text is filled: a stored empty serial number
  // is returned as it is, and the older key is read only when this one gives no text.
  if (auto id = kv().text(keys::kDeviceSerialNumber)) {
    return *id;
  }
  return textOr(keys::kDeviceId);
}

void UserLoginStorage::setVersionIgnoreTimestamp() {
  kv().set(keys::kVersionIgnoreTimestamp, storageWallNowUtc().toMSecsSinceEpoch());
}
qint64 UserLoginStorage::getVersionIgnoreTimestamp() {
  return kv().integer(keys::kVersionIgnoreTimestamp).value_or(0);
}
// A timestamp of 0 is what the getter gives when nothing was stored, so it counts as "never
// dismissed" and the update is shown.
bool UserLoginStorage::shouldShowVersionUpdate() {
  const qint64 dismissedAt = getVersionIgnoreTimestamp();
  if (dismissedAt == 0) {
    return true;
  }
  const qint64 elapsed = storageWallNowUtc().toMSecsSinceEpoch() - dismissedAt;
  // A clock set back before the dismissal gives a negative span: still hidden.
  return elapsed >= 0 && elapsed / kMsPerDay >= kVersionReminderPauseDays;
}

void UserLoginStorage::setZeroLogEnabled(const QString& accountId, bool enabled) {
  if (accountId.isEmpty()) {
    return;
  }
  // Each account has a key of its own, the prefix followed by the id, so switching accounts keeps
  // the other flags. An empty id would write to the bare prefix, which belongs to no account; the
  // check above prevents that.
  kv().set(keys::kZeroLogEnabledPrefix + accountId, enabled);
}
bool UserLoginStorage::getZeroLogEnabled(const QString& accountId) {
  if (accountId.isEmpty()) {
    return false;
  }
  return kv().boolean(keys::kZeroLogEnabledPrefix + accountId).value_or(false);
}
void UserLoginStorage::setLoggingAccountConfirmed(bool confirmed) {
  kv().set(keys::kLoggingAccountConfirmed, confirmed);
}
bool UserLoginStorage::getLoggingAccountConfirmed() {
  return kv().boolean(keys::kLoggingAccountConfirmed).value_or(false);
}

// Removes the tokens one after the other and tries the refresh token even when the access token
// was refused. The last-login keys, the device identifier and the zero-log flags are not among the
// keys removed here, so they outlast the session.
QCoro::Task<bool> UserLoginStorage::removeAll() {
  kv().remove(keys::kGrpcPubKey);
  kv().remove(keys::kPendingMfaGate);
  AppVersionStorage::clearFeedbackDeviceInfoSnapshot();
  TokenVault& tokens = AppStorage::tokens();
  auto removingAccess = tokens.removeToken(keys::kAccessToken);
  // The coroutine is suspended here, and the user name, network and server keys are still readable
  // until both token removals have finished.
  const bool accessRemoved = co_await removingAccess;
  auto removingRefresh = tokens.removeToken(keys::kRefreshToken);
  const bool refreshRemoved = co_await removingRefresh;
  for (const QString& key : {keys::kUserName, keys::kSelectedNetwork, keys::kSelectedNetworkUserGroup,
                             keys::kSelectedNetworkName, keys::kSelectedServer, keys::kSelectedServerName,
                             keys::kSelectedServerAutoSelect, keys::kConnectedNodeNameCache}) {
    // Runs whatever the token results were, so a refusal does not keep the account's name or its
    // network and server choice in the store.
    kv().remove(key);
  }
  auto written = kv().fileReached();
  co_await written;
  // Reports on the tokens alone: false means at least one was refused, though the keys above have
  // been removed all the same.
  co_return accessRemoved && refreshRemoved;
}

}  // namespace app
