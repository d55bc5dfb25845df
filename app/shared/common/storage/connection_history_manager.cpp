/*
 * Keeps the connection records in the key-value store and brings old ones up to date. The
 * constructor rewrites stored addresses once, and addresses added later pass through the same
 * migration, so reads need none. TLS choices are written under one canonical spelling of the host,
 * while reads also search keys in other spellings. Resolved addresses are filed under the host as
 * given, apart from surrounding blanks.
 */
#include "app/shared/common/storage/connection_history_manager.h"

#include <QJsonArray>

#include <arpa/inet.h>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/official_manager_addresses.h"

namespace app {

namespace {

KeyValueStore& kv() { return AppStorage::store(); }

// A stored element printed as text, as a list of mixed values reads back.
QString elementText(const QJsonValue& v) { return v.isString() ? v.toString() : v.toVariant().toString(); }

QStringList textList(const QJsonArray& array) {
  QStringList out;
  out.reserve(array.size());
  for (const QJsonValue& v : array) {
    out.append(elementText(v));
  }
  return out;
}

// Only digits, hex digits, 'x' and dots: inet_aton also accepts text after a blank,
// which no host is.
bool looksNumeric(const QString& host) {
  // The caller has already lowered the case, so capitals need no test. A name such as "cafe"
  // passes too, but inet_aton then refuses it and it stays a name.
  for (const QChar c : host) {
    if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || c == QLatin1Char('x') ||
          c == QLatin1Char('.'))) {
      return false;
    }
  }
  return !host.isEmpty();
}

}  // namespace

QString ConnectionHistoryManager::canonicalHost(const QString& host) {
  QString name = host.trimmed().toLower();
  while (name.endsWith(QLatin1Char('.'))) {
    name.chop(1);
  }
  if (looksNumeric(name)) {
    in_addr address{};
    if (inet_aton(name.toLatin1().constData(), &address) != 0) {
      // inet_aton fills the address in network byte order; without ntohl the shifts would give the
      // four parts reversed on a little-endian machine.
      const uint32_t value = ntohl(address.s_addr);
      return QStringLiteral("%1.%2.%3.%4")
          .arg(value >> 24)
          .arg((value >> 16) & 0xff)
          .arg((value >> 8) & 0xff)
          .arg(value & 0xff);
    }
  }
  return name;
}

// The key names are member initialisers, so they are set before this body uses them.
ConnectionHistoryManager::ConnectionHistoryManager() { migrateStoredRecords(); }

QString ConnectionHistoryManager::migrateLegacyAddress(const QString& address) {
  const OfficialManagerAddresses& official = OfficialManagerAddresses::current();
  const QString trimmed = address.trimmed();
  const QString folded = trimmed.toLower();
  const QString legacy = official.legacyHost.toLower();
  // An empty legacy host would otherwise match an empty address, and any address that starts with
  // a colon.
  if (legacy.isEmpty()) {
    return address;
  }
  if (folded == legacy) {
    return official.currentHost;
  }
  // The colon keeps longer names out: with a legacy host "old", "OLD:8443" becomes the current
  // host plus ":8443", while "older:8443" is untouched. The comparison ignores case, but the rest
  // is taken from the trimmed original.
  if (folded.startsWith(legacy + QLatin1Char(':'))) {
    return official.currentHost + trimmed.mid(legacy.size());
  }
  // The argument comes back as it was, blanks included, so the stored-record migration can compare
  // the two to see whether anything changed.
  return address;
}

void ConnectionHistoryManager::migrateStoredRecords() {
  if (const auto last = kv().text(lastConnectionKey)) {
    const QString migrated = migrateLegacyAddress(*last);
    if (migrated != *last) {
      kv().set(lastConnectionKey, migrated);
    }
  }
  const QJsonValue stored = kv().value(historyKey);
  if (stored.isUndefined()) {
    return;
  }
  if (!stored.isArray()) {
    return;  // a value that is not a list is left alone
  }
  const QJsonArray original = stored.toArray();
  QStringList rebuilt;
  bool changed = false;
  for (const QJsonValue& element : original) {
    const QString text = elementText(element);
    const QString migrated = migrateLegacyAddress(text);
    changed = changed || migrated != text;
    // Migration can make two entries equal: legacy, X, current becomes current, X. The first one
    // stays because the list runs from newest to oldest.
    if (rebuilt.contains(migrated)) {
      changed = true;
      continue;
    }
    rebuilt.append(migrated);
  }
  if (changed) {
    kv().set(historyKey, QJsonArray::fromStringList(rebuilt));
  }
}

QString ConnectionHistoryManager::getLastConnection() const {
  const QString saved = getSavedLastConnection();
  return saved.isEmpty() ? OfficialManagerAddresses::current().defaultAddress : saved;
}

QString ConnectionHistoryManager::getSavedLastConnection() const {
  return kv().text(lastConnectionKey).value_or(QString());
}

void ConnectionHistoryManager::addLastConnection(const QString& address) {
  kv().set(lastConnectionKey, migrateLegacyAddress(address));
}

QStringList ConnectionHistoryManager::getConnectionHistory() const {
  return textList(kv().list(historyKey).value_or(QJsonArray()));
}

void ConnectionHistoryManager::addConnection(const QString& address) {
  const QString migrated = migrateLegacyAddress(address);
  QStringList history = getConnectionHistory();
  // The address moves to the front; only then is the oldest dropped, so joining a
  // manager already in a full history keeps all six.
  history.removeOne(migrated);
  history.prepend(migrated);
  // A loop, because a stored list may exceed the limit: nine entries plus a new one lose four.
  while (history.size() > kHistoryLimit) {
    history.removeLast();
  }
  kv().set(historyKey, QJsonArray::fromStringList(history));
}

std::optional<bool> ConnectionHistoryManager::getUseTls(const QString& host) const {
  const QString canonical = canonicalHost(host);
  if (canonical.isEmpty()) {
    return std::nullopt;
  }
  std::optional<bool> choice = kv().boolean(useTlsPrefix + canonical);
  // Only a stored true settles the matter here. A false, or no entry, still has to be checked
  // against the other spellings.
  if (choice == true) {
    return choice;
  }
  // Entries written before hosts were kept in one spelling: any of them naming this
  // host as TLS keeps it on TLS, so a different spelling never downgrades it.
  for (const QString& key : kv().keys()) {
    // The part after the prefix is canonicalised as well, so a key ending in "LOCALHOST." counts
    // for "localhost".
    if (!key.startsWith(useTlsPrefix) || canonicalHost(key.mid(useTlsPrefix.size())) != canonical) {
      continue;
    }
    if (const std::optional<bool> stored = kv().boolean(key)) {
      if (*stored) {
        return true;
      }
      // A false is only remembered, since a later key may still say true. With no matching entry
      // at all the result stays empty, which callers can tell from a stored false.
      choice = false;
    }
  }
  return choice;
}

void ConnectionHistoryManager::setUseTls(const QString& host, bool useTls) {
  const QString canonical = canonicalHost(host);
  if (canonical.isEmpty()) {
    return;
  }
  // Just the canonical key is written; entries under other spellings stay and still count in
  // getUseTls().
  kv().set(useTlsPrefix + canonical, useTls);
}

QStringList ConnectionHistoryManager::getManagerIps(const QString& host) const {
  // Trimmed but not canonicalised, exactly as in setManagerIps(); the two must build the same key
  // or saved addresses are not found.
  const QString key = host.trimmed();
  if (key.isEmpty()) {
    return {};
  }
  return textList(kv().list(managerIpsPrefix + key).value_or(QJsonArray()));
}

void ConnectionHistoryManager::setManagerIps(const QString& host, const QStringList& addresses) {
  const QString key = host.trimmed();
  // An empty list is not stored, so a lookup that found nothing leaves the earlier addresses in
  // place.
  if (key.isEmpty() || addresses.isEmpty()) {
    return;
  }
  kv().set(managerIpsPrefix + key, QJsonArray::fromStringList(addresses));
}

}  // namespace app
