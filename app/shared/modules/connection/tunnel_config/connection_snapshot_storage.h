// The last connection's display details, kept across restarts under
// "connection_details_snapshot" for the same account, network, node and group.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/modules/connection/allowed_ips/connection_log.h"

namespace app {
class KeyValueStore;
}

namespace connection {

using SnapshotRecord = std::vector<std::pair<std::string, std::string>>;  // in write order

// Where the record lives; each operation answers an error text, empty on success.
class SnapshotRecordStore {
 public:
  virtual ~SnapshotRecordStore() = default;
  virtual std::string write(const SnapshotRecord& record) = 0;
  // The stored record (a missing or non-map value is nothing), or an error.
  virtual std::string read(std::optional<std::map<std::string, std::string>>& record) = 0;
  virtual std::string remove() = 0;
};

// The record in the application's key-value store.
class KeyValueSnapshotRecordStore final : public SnapshotRecordStore {
 public:
  explicit KeyValueSnapshotRecordStore(app::KeyValueStore& store) : store_(store) {}
  std::string write(const SnapshotRecord& record) override;
  std::string read(std::optional<std::map<std::string, std::string>>& record) override;
  std::string remove() override;

 private:
  app::KeyValueStore& store_;
};

struct SnapshotIdentity {
  std::string accountId;
  std::string networkId;
  std::string serviceNodeId;
  std::string userGroup;
};

using DisplayMap = std::map<std::string, std::string>;

// The display keys, in the order they are written.
const std::vector<std::string>& snapshotDisplayKeys();

class ConnectionSnapshotStorage {
 public:
  ConnectionSnapshotStorage(SnapshotRecordStore& store, ConnectionLog log) : store_(store), log_(std::move(log)) {}

  // Writes nothing (and keeps an older snapshot) when every display value is blank.
  void save(const SnapshotIdentity& identity, const DisplayMap& display);
  std::optional<DisplayMap> read(const SnapshotIdentity& identity);
  // Fills empty or missing display fields of `connection` from the matching snapshot.
  void mergeInto(std::map<std::string, std::string>& connection, const std::string& signedInAccountId);
  void clear();

 private:
  SnapshotRecordStore& store_;
  ConnectionLog log_;
};

// The snapshot in a key-value store, with the record store it writes through.
class KeyValueConnectionSnapshots {
 public:
  KeyValueConnectionSnapshots(app::KeyValueStore& store, ConnectionLog log)
      : records_(store), storage_(records_, std::move(log)) {}
  ConnectionSnapshotStorage& storage() { return storage_; }

 private:
  KeyValueSnapshotRecordStore records_;
  ConnectionSnapshotStorage storage_;
};

}  // namespace connection
