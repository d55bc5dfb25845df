#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace app {

// Typed access to the account and session keys of the key-value store and to the
// two sign-in tokens (protected store, memory copy). Every getter is synchronous;
// a missing key gives the stated default or nothing.
class UserLoginStorage {
 public:
  // Tokens ("" when absent). Setters show at once and reach the protected store later.
  static QString getAccessToken();
  static void setAccessToken(const QString& token);
  static QString getRefreshToken();
  static void setRefreshToken(const QString& token);

  static QString getUser();
  static void setUser(const QString& name);

  // The last login; getters give nothing when absent.
  static void setLastLoginMethod(const QString& method);
  static std::optional<QString> getLastLoginMethod();
  static void setLastLoginAccount(const QString& account);
  static std::optional<QString> getLastLoginAccount();
  static void setLastLoginAccountId(const QString& id);
  static std::optional<QString> getLastLoginAccountId();
  static void setLastLoginAccountType(const QString& type);
  static std::optional<QString> getLastLoginAccountType();
  static void setLastLoginPhoneCountryCode(const QString& code);
  static std::optional<QString> getLastLoginPhoneCountryCode();
  static void setLastLoginPhoneIsoCode(const QString& code);
  static std::optional<QString> getLastLoginPhoneIsoCode();
  // The credential id (standard Base64) of the last passkey sign-in.
  static std::optional<QString> getLastPasskeyCredentialId();
  // Writes the new name only when the last login was by user name.
  static void syncLastLoginAccountAfterRename(const QString& name);
  // Removes the nine last-login keys; completes once the file has them removed.
  static QCoro::Task<> clearLastLoginSnapshot();
  // True only when the stored value is the boolean true.
  static bool getRememberLoginAccount();

  static void setPendingMfaGate(const QString& value);
  static QString getPendingMfaGate();
  static QCoro::Task<> clearPendingMfaGate();

  static void setNetwork(const QString& id);
  static QString getNetworkID();
  static void setNetworkName(const QString& name);
  static QString getNetworkName();
  static void setNetworkUserGroup(const QString& group);
  static std::optional<QString> getNetworkUserGroup();

  static void setServerId(const QString& id);
  static QString getServerID();
  static void setServerName(const QString& name);
  static QString getServerName();
  static void setServerAutoSelect(bool autoSelect);
  static bool getServerAutoSelect();

  // Last known display names of connected nodes, by network and node.
  static void setConnectedNodeName(const QString& networkId, const QString& name, const QString& serviceNodeId);
  static QString getConnectedNodeName(const QString& networkId, const QString& serviceNodeId);
  static QString connectedNodeNameKey(const QString& networkId, const QString& serviceNodeId);

  static void setGrpcPubKey(const QString& key);
  static QCoro::Task<> removePubKey();

  static void setDeviceSerialNumberKey(const QString& id);
  // The device identifier, else the one of earlier versions, else "".
  static QString getDeviceSerialNumber();

  // When the user last dismissed the update dialog (ms since the Unix epoch).
  static void setVersionIgnoreTimestamp();
  static qint64 getVersionIgnoreTimestamp();
  // False for 72 hours after a dismissal (and while the clock is before it).
  static bool shouldShowVersionUpdate();

  // Zero-log mode per account; nothing is stored for an empty account id.
  static void setZeroLogEnabled(const QString& accountId, bool enabled);
  static bool getZeroLogEnabled(const QString& accountId);
  static void setLoggingAccountConfirmed(bool confirmed);
  static bool getLoggingAccountConfirmed();

  // The local part of signing out: removes the session keys and both tokens and
  // completes after the last removal. False when the protected store refused to
  // remove a token (that token then stays signed in).
  static QCoro::Task<bool> removeAll();
};

}  // namespace app
