/*
 * Checks the manager addresses a user has connected to: the recent list, the last connection, and
 * the TLS choice and IP list kept per host. Making a ConnectionHistoryManager rewrites legacy
 * addresses already in storage, so tests that need old records put them there through kv() before
 * constructing one. Addresses added later are migrated as they are saved. The official addresses
 * are shared by the whole process, so the fixture replaces them for each test and puts the
 * built-in ones back.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/storage_keys.h"
#include "storage_fixture.h"

namespace app {
namespace {

namespace keys = storage_keys;
using testing::StorageFixture;

class ConnectionHistoryTest : public StorageFixture {
 protected:
  void SetUp() override {
    // In order: the legacy host, the host that replaces it, and the default used when nothing was
    // saved. The default carries its own port.
    OfficialManagerAddresses::set({"old.example.com1", "new.example.com", "default.example.com:7926"});
    StorageFixture::SetUp();
  }
  void TearDown() override {
    StorageFixture::TearDown();
    OfficialManagerAddresses::set(OfficialManagerAddresses::builtIn());
  }
};

TEST_F(ConnectionHistoryTest, LegacyMigrationOfOneAddress) {
  struct Case {
    const char* address;
    const char* expected;
  };
  // The host is compared whole, without regard to case or surrounding blanks, and a port is
  // carried over: " Old.example.com1:8443 " becomes "new.example.com:8443". An address that does
  // not match comes back exactly as given, blanks included.
  const Case cases[] = {
      {"old.example.com1", "new.example.com"},
      {"  OLD.Example.COM1\t", "new.example.com"},
      {"old.example.com1:8443", "new.example.com:8443"},
      {" Old.example.com1:8443 ", "new.example.com:8443"},
      {"old.example.com12", "old.example.com12"},          // another host that starts alike
      {"sub.old.example.com1", "sub.old.example.com1"},
      {" other.example ", " other.example "},              // untouched, untrimmed
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionHistoryManager::migrateLegacyAddress(c.address), c.expected) << c.address;
  }
}

TEST_F(ConnectionHistoryTest, LastConnectionFallsBackToTheDefaultAndIsMigratedWhenSaved) {
  ConnectionHistoryManager history;
  // The saved value stays empty when there is none; only getLastConnection puts the default in its
  // place.
  EXPECT_EQ(history.getSavedLastConnection(), "");
  EXPECT_EQ(history.getLastConnection(), "default.example.com:7926");
  history.addLastConnection("OLD.example.com1:7000");
  EXPECT_EQ(history.getLastConnection(), "new.example.com:7000");
}

TEST_F(ConnectionHistoryTest, HistoryKeepsTheSixNewestWithoutDuplicates) {
  ConnectionHistoryManager history;
  for (const char* address : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
    history.addConnection(address);
  }
  EXPECT_EQ(history.getConnectionHistory(), (QStringList{"m6", "m5", "m4", "m3", "m2", "m1"}));

  // A seventh address pushes out the oldest, m1.
  history.addConnection("m7");
  EXPECT_EQ(history.getConnectionHistory(), (QStringList{"m7", "m6", "m5", "m4", "m3", "m2"}));

  // Joining one that is already there moves it to the front and keeps all six.
  history.addConnection("m4");
  EXPECT_EQ(history.getConnectionHistory(), (QStringList{"m4", "m7", "m6", "m5", "m3", "m2"}));
}

TEST_F(ConnectionHistoryTest, JoiningTheThirdOfFourMovesItToTheFront) {
  // The list is seeded in storage, newest first, before the manager exists.
  kv().set(keys::kManagerConnectionHistory, QJsonArray{"a", "b", "c", "d"});
  ConnectionHistoryManager history;
  history.addConnection("c");
  EXPECT_EQ(history.getConnectionHistory(), (QStringList{"c", "a", "b", "d"}));
}

TEST_F(ConnectionHistoryTest, StoredRecordsAreMigratedOnceWhenAManagerIsMade) {
  // Five entries become four. The second turns into "new.example.com", which the third already is,
  // so the two merge at the earlier position. The fourth keeps its port and so stays separate, and
  // the number 7926 is read as the text "7926".
  kv().set(keys::kManagerConnectionHistory,
           QJsonArray{"x.example", "old.example.com1", "new.example.com", "OLD.EXAMPLE.COM1:99", 7926});
  kv().set(keys::kLastConnection, "old.example.com1");
  // The seeded values must be on disk before counting, or their own write would be taken for the
  // migration's.
  QCoro::waitFor(kv().fileReached());
  const auto writesBefore = kv().fileWrites();

  ConnectionHistoryManager first;
  EXPECT_EQ(first.getConnectionHistory(),
            (QStringList{"x.example", "new.example.com", "new.example.com:99", "7926"}));
  EXPECT_EQ(first.getSavedLastConnection(), "new.example.com");
  QCoro::waitFor(kv().fileReached());
  // The history and the last connection both changed, yet they reach the file in a single write.
  EXPECT_EQ(kv().fileWrites(), writesBefore + 1);

  // Nothing left to migrate: a second manager writes nothing.
  ConnectionHistoryManager second;
  QCoro::waitFor(kv().fileReached());
  EXPECT_EQ(kv().fileWrites(), writesBefore + 1);
}

TEST_F(ConnectionHistoryTest, PerHostRecordsUseTheTrimmedHostAndIgnoreOtherTypes) {
  ConnectionHistoryManager history;
  // An unknown host gives nullopt, which keeps "never chosen" apart from a stored false.
  EXPECT_EQ(history.getUseTls("m.example"), std::nullopt);
  history.setUseTls(" m.example ", true);
  EXPECT_EQ(history.getUseTls("m.example"), true);
  EXPECT_TRUE(kv().contains("use_tls_m.example"));
  history.setUseTls("other.example", false);
  EXPECT_EQ(history.getUseTls("other.example"), false);

  history.setManagerIps("m.example ", {"192.0.2.1", "192.0.2.2"});
  EXPECT_EQ(history.getManagerIps("m.example"), (QStringList{"192.0.2.1", "192.0.2.2"}));
  history.setManagerIps("m.example", {});  // an empty list keeps what was there
  EXPECT_EQ(history.getManagerIps("m.example"), (QStringList{"192.0.2.1", "192.0.2.2"}));

  // An empty host is never a key.
  history.setUseTls("  ", true);
  history.setManagerIps("", {"192.0.2.9"});
  EXPECT_EQ(history.getUseTls(" "), std::nullopt);
  EXPECT_TRUE(history.getManagerIps("").isEmpty());
  EXPECT_FALSE(kv().contains("use_tls_"));
  EXPECT_FALSE(kv().contains("manager_ips_"));

  // Raw entries of the wrong type, text where a boolean or a list belongs, read as no record at
  // all.
  kv().set("use_tls_bad.example", "yes");
  kv().set("manager_ips_bad.example", "192.0.2.1");
  EXPECT_EQ(history.getUseTls("bad.example"), std::nullopt);
  EXPECT_TRUE(history.getManagerIps("bad.example").isEmpty());
}

TEST_F(ConnectionHistoryTest, TlsChoiceIsKeptUnderOneSpellingOfTheHost) {
  // Short numeric forms follow the classic IPv4 rules: the last number fills all remaining bytes,
  // so "127.24" is 127.0.0.24. A leading 0 means octal, so 024 is 20, and 0x means hexadecimal. A
  // single number is the whole address: 2130706433 is 127 * 16777216 + 1, hence 127.0.0.1. Names
  // lose their case and trailing dot. "bad.cafe" has only hex letters but no 0x, so it stays a
  // name, as does the five-part "1.2.3.4.5".
  const std::vector<std::pair<QString, QString>> spellings = {
      {"127.0.0.24", "127.0.0.24"},   {"127.24", "127.0.0.24"},     {"127.0.24", "127.0.0.24"},
      {" 127.0.0.024 ", "127.0.0.20"}, {"0x7f.0.0.1", "127.0.0.1"},  {"2130706433", "127.0.0.1"},
      {"M.Example.", "m.example"},    {"m.example", "m.example"},   {"bad.cafe", "bad.cafe"},
      {"1.2.3.4.5", "1.2.3.4.5"},     {"", ""},
  };
  for (const auto& [typed, canonical] : spellings) {
    EXPECT_EQ(ConnectionHistoryManager::canonicalHost(typed), canonical) << typed.toStdString();
  }

  ConnectionHistoryManager history;
  history.setUseTls("127.24", true);
  EXPECT_TRUE(kv().contains("use_tls_127.0.0.24"));
  // Reading canonicalises too, so a choice saved under one spelling is found under the others.
  for (const char* other : {"127.0.0.24", "127.0.24", "127.24"}) {
    EXPECT_EQ(history.getUseTls(other), true) << other;
  }
  history.setUseTls("M.Example", false);
  EXPECT_TRUE(kv().contains("use_tls_m.example"));
  EXPECT_EQ(history.getUseTls("m.example."), false);

  // Entries of earlier runs, one per spelling: TLS wins wherever one says so.
  kv().set("use_tls_10.0.1", false);
  kv().set("use_tls_10.0.0.1", true);
  kv().set("use_tls_Old.Example", true);
  kv().set("use_tls_old.example", false);
  kv().set("use_tls_Plain.Example", false);
  EXPECT_EQ(history.getUseTls("10.0.1"), true);
  // No entry was ever stored under "10.1"; it is found through its canonical form.
  EXPECT_EQ(history.getUseTls("10.1"), true);
  // The canonical key itself holds false here, so a lookup that stopped at it would miss the true
  // under "Old.Example".
  EXPECT_EQ(history.getUseTls("old.example"), true);
  // A false under an old spelling still counts as a record and does not turn into nullopt.
  EXPECT_EQ(history.getUseTls("plain.example"), false);
  EXPECT_EQ(history.getUseTls("other.example"), std::nullopt);
}

}  // namespace
}  // namespace app
