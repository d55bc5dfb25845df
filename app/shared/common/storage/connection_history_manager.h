#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// The managers this installation joined: the last one, the six most recent (newest
// first), and per host whether it speaks TLS and which IPv4 addresses it resolved
// to. Rewrites the legacy official host to the current one wherever it meets it.
class ConnectionHistoryManager {
 public:
  // Migrates the stored last address and history (see migrateLegacyAddress).
  ConnectionHistoryManager();

  static QString migrateLegacyAddress(const QString& address);
  // The one spelling a host's TLS choice is kept under: a name in lower case without
  // a final dot; an IPv4 address in dotted-quad form, whichever short or octal form
  // the resolver would read it from ("127.1" is "127.0.0.1").
  static QString canonicalHost(const QString& host);

  const QString lastConnectionKey = QStringLiteral("last_connection");
  const QString historyKey = QStringLiteral("manager_connection_history");
  const QString useTlsPrefix = QStringLiteral("use_tls_");
  const QString managerIpsPrefix = QStringLiteral("manager_ips_");
  static constexpr int kHistoryLimit = 6;

  // The saved last address, else the built-in default manager address.
  QString getLastConnection() const;
  // The saved last address, "" when none.
  QString getSavedLastConnection() const;
  void addLastConnection(const QString& address);

  QStringList getConnectionHistory() const;
  void addConnection(const QString& address);

  // The choice stored for any spelling of `host`; TLS when spellings disagree.
  std::optional<bool> getUseTls(const QString& host) const;
  void setUseTls(const QString& host, bool useTls);
  QStringList getManagerIps(const QString& host) const;
  void setManagerIps(const QString& host, const QStringList& addresses);

 private:
  void migrateStoredRecords();
};

}  // namespace app
