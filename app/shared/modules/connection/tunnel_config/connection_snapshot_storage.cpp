/*
 * Keeps one record of a connection's display fields together with the identity it was saved under,
 * and uses it to fill gaps in a later connection map. save writes the trimmed fields, read hands
 * them back only for the same identity, and mergeInto copies them where the connection has none.
 * All three walk the same key list, so a key added there is saved, read and merged alike. Store
 * errors come back as text, are logged as warnings and go no further.
 */
#include "app/shared/modules/connection/tunnel_config/connection_snapshot_storage.h"

#include <QJsonObject>
#include <QString>

#include "app/shared/common/storage/key_value_store.h"

namespace connection {

namespace {

const QString kSnapshotKey = QStringLiteral("connection_details_snapshot");
const std::string kTag = "VPN";

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// A missing key reads as an empty string, so callers treat absent and empty alike.
std::string valueOr(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

// The order here is also the order in which fields are saved and named in the log.
const std::vector<std::string>& snapshotDisplayKeys() {
  static const std::vector<std::string> keys = {"serverAddress",   "endpoint",      "serviceVirtualIP",
                                                "clientVirtualIP", "servingNetworks", "routedNetwork",
                                                "servicePubKey"};
  return keys;
}

std::string KeyValueSnapshotRecordStore::write(const SnapshotRecord& record) {
  QJsonObject object;
  for (const auto& [key, value] : record) object.insert(QString::fromStdString(key), QString::fromStdString(value));
  store_.set(kSnapshotKey, object);
  // Empty text stands for success in all three store methods.
  return {};
}

// No stored object is not an error: the result is empty text with record left unset, which the
// caller checks separately.
std::string KeyValueSnapshotRecordStore::read(std::optional<std::map<std::string, std::string>>& record) {
  record.reset();
  const auto object = store_.object(kSnapshotKey);
  if (!object) return {};
  std::map<std::string, std::string> out;
  // Values that are not strings are skipped, and so look absent to the reader.
  for (auto it = object->begin(); it != object->end(); ++it)
    if (it.value().isString()) out[it.key().toStdString()] = it.value().toString().toStdString();
  record = std::move(out);
  return {};
}

std::string KeyValueSnapshotRecordStore::remove() {
  store_.remove(kSnapshotKey);
  return {};
}

void ConnectionSnapshotStorage::save(const SnapshotIdentity& identity, const DisplayMap& display) {
  SnapshotRecord shown;
  for (const auto& key : snapshotDisplayKeys()) {
    const std::string value = trimmed(valueOr(display, key));
    if (!value.empty()) shown.emplace_back(key, value);
  }
  // With nothing to show, nothing is written, and an earlier record stays as it was.
  if (shown.empty()) return;
  SnapshotRecord record = {{"accountId", identity.accountId},
                           {"networkId", identity.networkId},
                           {"userGroup", identity.userGroup},
                           {"serviceNodeId", identity.serviceNodeId}};
  record.insert(record.end(), shown.begin(), shown.end());
  const std::string error = store_.write(record);
  if (!error.empty()) log_.warning("connection snapshot save failed: " + error, kTag);
}

std::optional<DisplayMap> ConnectionSnapshotStorage::read(const SnapshotIdentity& identity) {
  std::optional<std::map<std::string, std::string>> stored;
  const std::string error = store_.read(stored);
  if (!error.empty()) {
    log_.warning("connection snapshot read failed: " + error, kTag);
    return std::nullopt;
  }
  if (!stored) return std::nullopt;
  // All four identity fields must match exactly; one difference, such as another node in the same
  // network, makes the record count as absent.
  if (valueOr(*stored, "accountId") != identity.accountId || valueOr(*stored, "networkId") != identity.networkId ||
      valueOr(*stored, "userGroup") != identity.userGroup ||
      valueOr(*stored, "serviceNodeId") != identity.serviceNodeId)
    return std::nullopt;
  DisplayMap display;
  for (const auto& key : snapshotDisplayKeys()) {
    const std::string value = valueOr(*stored, key);
    if (!value.empty()) display[key] = value;
  }
  // A matching record without display values gives no result, so a returned map has at least one
  // entry.
  if (display.empty()) return std::nullopt;
  return display;
}

// Changes the connection in place and only adds: fields that already have a value are kept. The
// account comes from the caller, the rest of the identity from the connection itself.
void ConnectionSnapshotStorage::mergeInto(std::map<std::string, std::string>& connection,
                                          const std::string& signedInAccountId) {
  // Tests for the key, not its value: an empty user group is still looked up and compared as
  // empty.
  if (connection.count("userGroup") == 0) return;
  const std::string networkId = valueOr(connection, "networkId");
  if (networkId.empty() || signedInAccountId.empty()) return;
  const auto snapshot =
      read({signedInAccountId, networkId, valueOr(connection, "serviceNodeId"), valueOr(connection, "userGroup")});
  if (!snapshot) return;
  std::vector<std::string> filled;
  for (const auto& key : snapshotDisplayKeys()) {
    auto it = snapshot->find(key);
    // A field that is present but empty counts as a gap and is filled.
    if (it == snapshot->end() || !valueOr(connection, key).empty()) continue;
    connection[key] = it->second;
    filled.push_back(key);
  }
  if (filled.empty()) return;
  std::string keys;
  // The comma goes before every key but the first. Only key names reach the log, not their values.
  for (const auto& k : filled) keys += (keys.empty() ? "" : ",") + k;
  log_.info("connection snapshot filled " + std::to_string(filled.size()) + " display fields: " + keys, kTag);
}

// Removes the record whatever identity it was saved under.
void ConnectionSnapshotStorage::clear() {
  const std::string error = store_.remove();
  if (!error.empty()) log_.warning("connection snapshot clear failed: " + error, kTag);
}

}  // namespace connection
