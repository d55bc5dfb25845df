// The connection snapshot: what is written and in which order, which records
// match, what a merge fills, and the warnings of a failing store.
#include <gtest/gtest.h>

#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/modules/connection/tunnel_config/connection_snapshot_storage.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {
namespace {

// Record store in memory. An empty string means success and any other is the error text, so
// setting failWith makes all three operations fail without touching the stored record.
class MemoryRecords final : public SnapshotRecordStore {
 public:
  std::optional<SnapshotRecord> stored;
  std::string failWith;
  // Counts successful writes only, which lets a test tell a skipped save from one that wrote the
  // same record again.
  int writes = 0;

  // Keeps the record as the ordered sequence it was given, so tests can check the order of the
  // fields as well as their values.
  std::string write(const SnapshotRecord& record) override {
    if (!failWith.empty()) return failWith;
    ++writes;
    stored = record;
    return {};
  }
  std::string read(std::optional<std::map<std::string, std::string>>& record) override {
    if (!failWith.empty()) return failWith;
    // A successful read of an empty store leaves no value here and returns no error, which keeps
    // "nothing saved" apart from "could not read".
    record.reset();
    if (stored) record.emplace(stored->begin(), stored->end());
    return {};
  }
  std::string remove() override {
    if (!failWith.empty()) return failWith;
    stored.reset();
    return {};
  }
};

class SnapshotTest : public ::testing::Test {
 protected:
  // The callback touches lines only when something is logged, so it does not matter that lines is
  // declared further down. The storage, however, is built from records and log and has to follow
  // them.
  ConnectionLog log{[this](LogLevel, const std::string& tag, const std::string& t) { lines.push_back(tag + " " + t); },
                    {}};
  MemoryRecords records;
  ConnectionSnapshotStorage snapshots{records, log};
  std::vector<std::string> lines;
  // The order here is account, network, node, user group. The written record has the user group
  // before the node, so the two must not be matched by position.
  const SnapshotIdentity identity{"acct", "net-1", "node-1", "staff"};
};

TEST_F(SnapshotTest, SaveWritesIdentityThenTrimmedNonEmptyDisplayValues) {
  // Display values are written in a fixed order after the four identity fields, whatever order
  // they are given in: serverAddress comes before endpoint although it was passed last. " key " is
  // trimmed to "key", and the blank address is left out.
  snapshots.save(identity, {{"servicePubKey", " key "},
                            {"endpoint", "203.0.113.7:51820"},
                            {"clientVirtualIP", "   "},
                            {"serverAddress", "203.0.113.7:51820"}});
  ASSERT_TRUE(records.stored.has_value());
  EXPECT_EQ(*records.stored, (SnapshotRecord{{"accountId", "acct"},
                                             {"networkId", "net-1"},
                                             {"userGroup", "staff"},
                                             {"serviceNodeId", "node-1"},
                                             {"serverAddress", "203.0.113.7:51820"},
                                             {"endpoint", "203.0.113.7:51820"},
                                             {"servicePubKey", "key"}}));
  // A save without any usable display value must not replace the record, even though it comes with
  // another identity.
  snapshots.save({"other", "", "", ""}, {{"endpoint", " "}, {"routedNetwork", ""}});
  EXPECT_EQ(records.writes, 1);  // all blank: the older snapshot stays
}

TEST_F(SnapshotTest, ReadMatchesAllFourIdentityValues) {
  snapshots.save(identity, {{"endpoint", "e"}, {"routedNetwork", "10.0.0.0/8"}});
  EXPECT_EQ(snapshots.read(identity), (DisplayMap{{"endpoint", "e"}, {"routedNetwork", "10.0.0.0/8"}}));
  // Each variant differs from the saved identity in exactly one value, so a comparison that
  // skipped one of the four would let its variant through.
  for (auto changed : {SnapshotIdentity{"x", "net-1", "node-1", "staff"}, SnapshotIdentity{"acct", "x", "node-1", "staff"},
                       SnapshotIdentity{"acct", "net-1", "x", "staff"}, SnapshotIdentity{"acct", "net-1", "node-1", "x"}})
    EXPECT_FALSE(snapshots.read(changed).has_value());
  // A record without a user group matches only an empty one.
  records.stored->erase(records.stored->begin() + 2);
  // The erased entry, at index 2, was userGroup. A missing group is compared as an empty one, so
  // "staff" no longer matches and "" does.
  EXPECT_FALSE(snapshots.read(identity).has_value());
  EXPECT_TRUE(snapshots.read({"acct", "net-1", "node-1", ""}).has_value());
}

// The network, node and group to look up come from the connection map itself; the account is
// passed separately. A field counts as a gap when it is absent or empty, so routedNetwork and
// servicePubKey are filled while endpoint keeps its value.
TEST_F(SnapshotTest, MergeFillsOnlyGaps) {
  snapshots.save(identity, {{"endpoint", "e"}, {"routedNetwork", "r"}, {"servicePubKey", "k"}});
  std::map<std::string, std::string> connection = {
      {"userGroup", "staff"}, {"networkId", "net-1"}, {"serviceNodeId", "node-1"}, {"endpoint", "kept"},
      {"routedNetwork", ""}};
  snapshots.mergeInto(connection, "acct");
  EXPECT_EQ(connection["endpoint"], "kept");
  EXPECT_EQ(connection["routedNetwork"], "r");
  EXPECT_EQ(connection["servicePubKey"], "k");
  EXPECT_EQ(lines.back(), "VPN connection snapshot filled 2 display fields: routedNetwork,servicePubKey");

  std::map<std::string, std::string> noGroup = {{"networkId", "net-1"}, {"serviceNodeId", "node-1"}};
  // Without a user group in the map the lookup uses an empty one, which does not match the saved
  // "staff". The map keeps its two entries.
  snapshots.mergeInto(noGroup, "acct");
  EXPECT_EQ(noGroup.size(), 2u);
  std::map<std::string, std::string> noAccount = {{"userGroup", "staff"}, {"networkId", "net-1"}};
  // An empty account likewise leaves the map as it was.
  snapshots.mergeInto(noAccount, "");
  EXPECT_EQ(noAccount.size(), 2u);
}

// The storage turns a failure into one warning for each call and lets the caller go on: save and
// clear return normally, and read answers as if there were no snapshot.
TEST_F(SnapshotTest, FailingStoreWarns) {
  records.failWith = "disk full";
  snapshots.save(identity, {{"endpoint", "e"}});
  EXPECT_FALSE(snapshots.read(identity).has_value());
  snapshots.clear();
  EXPECT_EQ(lines, (std::vector<std::string>{"VPN connection snapshot save failed: disk full",
                                             "VPN connection snapshot read failed: disk full",
                                             "VPN connection snapshot clear failed: disk full"}));
}

TEST_F(SnapshotTest, KeyValueStoreKeepsTheRecord) {
  auto store = app::KeyValueStore::inMemory();
  KeyValueSnapshotRecordStore kv(*store);
  ConnectionSnapshotStorage stored(kv, log);
  stored.save(identity, {{"endpoint", "e"}});
  EXPECT_EQ(stored.read(identity), (DisplayMap{{"endpoint", "e"}}));
  // Overwrites the record with text that is no map. Reading has to treat this as no snapshot, and
  // clear still has to remove the key.
  store->set(QStringLiteral("connection_details_snapshot"), QStringLiteral("not a map"));
  EXPECT_FALSE(stored.read(identity).has_value());
  stored.clear();
  EXPECT_FALSE(store->contains(QStringLiteral("connection_details_snapshot")));
}

// Processing an online configuration works out the allowed ranges and then saves a snapshot, but
// only if the network has a user group. The same configuration is applied twice, with the group
// set in between, so the group is the one difference.
TEST_F(SnapshotTest, AllowedIpCalculationSavesOnlyWithAUserGroup) {
  testsupport::VirtualLoop loop;
  VirtualNetwork network;
  VirtualNetworkServiceDeps deps;
  deps.network = &network;
  deps.snapshots = &snapshots;
  deps.signedInAccountId = [] { return std::string("acct"); };
  deps.currentManagerAddress = [] { return std::string("198.51.100.1:7926"); };
  deps.cachedManagerExcludeIpFor = [](const std::string&) { return std::string(); };
  VirtualNetworkService service(deps);
  ConnectionStream stream;
  // The network and node ids have to equal those in the fixture's identity, and the account
  // callback has to return "acct"; otherwise the read at the end would not match.
  OnlineConfig& c = *stream.mutable_onlineconfig();
  c.set_serviceendpoint("203.0.113.7:51820");
  c.add_proxycidrs("10.20.0.0/22");
  c.mutable_wireguard()->set_servicepublickey("k");
  c.mutable_wireguard()->set_servicevirtualip("10.99.0.1");
  c.mutable_wireguard()->set_clientvirtualip("10.99.3.4");
  c.set_networkid("net-1");
  c.set_servicenodeid("node-1");
  // The service works as a coroutine, and the virtual loop runs it to its end before the checks.
  loop.run(service.processOnlineConfig(stream));
  EXPECT_FALSE(records.stored.has_value());

  network.userGroup = "staff";
  loop.run(service.processOnlineConfig(stream));
  EXPECT_EQ(snapshots.read(identity),
            (DisplayMap{{"serverAddress", "203.0.113.7:51820"},
                        {"endpoint", "203.0.113.7:51820"},
                        {"serviceVirtualIP", "10.99.0.1"},
                        {"clientVirtualIP", "10.99.3.4"},
                        {"servingNetworks", "10.99.0.1/32,10.99.0.0/16,10.20.0.0/22"},
                        {"routedNetwork", "10.20.0.0/22"},
                        {"servicePubKey", "k"}}));
}

}  // namespace
}  // namespace connection
