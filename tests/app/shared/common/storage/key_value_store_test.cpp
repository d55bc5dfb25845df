#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "app/shared/common/storage/storage_keys.h"
#include "log_capture.h"
#include "storage_fixture.h"

namespace app {
namespace {

using testing::StorageFixture;

class KeyValueStoreTest : public StorageFixture {};

TEST_F(KeyValueStoreTest, EveryValueTypeSurvivesAReopen) {
  const QJsonObject object{{"a", "b"}, {"n", 3}};
  kv().set("text", "hello 你好");
  kv().set("flag", true);
  kv().set("count", qint64(1'765'000'000'123));
  kv().set("list", QJsonArray{"x", "y"});
  kv().set("object", object);
  reopen();

  EXPECT_EQ(kv().text("text"), QStringLiteral("hello 你好"));
  EXPECT_EQ(kv().boolean("flag"), true);
  EXPECT_EQ(kv().integer("count"), 1'765'000'000'123);
  EXPECT_EQ(kv().list("list"), (QJsonArray{"x", "y"}));
  EXPECT_EQ(kv().object("object"), object);
}

TEST_F(KeyValueStoreTest, TypedReadsGiveNothingForAbsentKeysAndOtherTypes) {
  kv().set("text", "1");
  kv().set("fraction", 1.5);
  EXPECT_FALSE(kv().text("missing"));
  EXPECT_FALSE(kv().boolean("text"));
  EXPECT_FALSE(kv().integer("text"));
  EXPECT_FALSE(kv().integer("fraction"));
  EXPECT_FALSE(kv().list("text"));
  EXPECT_FALSE(kv().object("text"));
}

TEST_F(KeyValueStoreTest, ChangesAreReadableAtOnceAndReachTheFileTogether) {
  for (int i = 0; i < 100; ++i) {
    kv().set("counter", i);
    ASSERT_EQ(kv().integer("counter"), i);  // no waiting for the disk
  }
  kv().remove("never-there");
  kv().set("gone", 1);
  kv().remove("gone");
  QCoro::waitFor(kv().fileReached());

  EXPECT_EQ(kv().fileWrites(), 1u);
  EXPECT_EQ(storeFileObject(), (QJsonObject{{"counter", 99}}));
}

TEST_F(KeyValueStoreTest, LaterChangesReplaceEarlierOnesOnFile) {
  kv().set("a", 1);
  QCoro::waitFor(kv().fileReached());
  kv().set("a", 2);
  kv().set("b", "x");
  QCoro::waitFor(kv().fileReached());
  kv().remove("b");
  QCoro::waitFor(kv().fileReached());

  EXPECT_EQ(storeFileObject(), (QJsonObject{{"a", 2}}));
  EXPECT_FALSE(QFileInfo::exists(storePath() + ".unreadable-1"));
}

TEST_F(KeyValueStoreTest, CloseWritesWhatIsWaitingWithoutTheEventLoop) {
  // No event loop turn between the changes and the end of the process.
  kv().set("a", 1);
  kv().set("a", 2);
  kv().set("b", true);
  kv().remove("b");
  kv().set("c", QJsonArray{1, 2});
  AppStorage::close();

  EXPECT_EQ(storeFileObject(), (QJsonObject{{"a", 2}, {"c", QJsonArray{1, 2}}}));
  open();
  EXPECT_EQ(kv().integer("a"), 2);
  EXPECT_FALSE(kv().contains("b"));
}

TEST_F(KeyValueStoreTest, FlushPutsTheLastStateOnDiskAndKeepsWriting) {
  kv().set("a", 1);
  kv().flush();  // as when the application quits, with no event loop turn left
  EXPECT_EQ(storeFileObject(), (QJsonObject{{"a", 1}}));
  kv().set("a", 2);
  QCoro::waitFor(kv().fileReached());
  EXPECT_EQ(storeFileObject(), (QJsonObject{{"a", 2}}));
}

TEST_F(KeyValueStoreTest, ARefusedWriteKeepsTheValueForThisRun) {
  kv().set("a", 1);
  QCoro::waitFor(kv().fileReached());
  // A folder in the file's place makes every replace of the file fail.
  ASSERT_TRUE(QFile::remove(storePath()));
  ASSERT_TRUE(QDir().mkdir(storePath()));

  kv().set("a", 2);
  QCoro::waitFor(kv().fileReached());  // completes although the write failed
  EXPECT_EQ(kv().integer("a"), 2);
  EXPECT_TRUE(QFileInfo(storePath()).isDir());
}

TEST_F(KeyValueStoreTest, RefusesToWriteTokensIntoThePlainFile) {
  kv().set(storage_keys::kAccessToken, "secret");
  kv().set(storage_keys::kRefreshToken, "secret");
  AppStorage::close();
  EXPECT_FALSE(storeFileBytes().contains("secret"));
}

TEST_F(KeyValueStoreTest, AStoreInMemoryNeverWritesAndStillWaitsNothing) {
  auto store = KeyValueStore::inMemory();
  store->set("a", 1);
  QCoro::waitFor(store->fileReached());
  EXPECT_EQ(store->integer("a"), 1);
  EXPECT_FALSE(store->hasFile());
}

// A file the store cannot use is kept, byte for byte, under a new name; the store
// starts empty and works normally.
struct BadFile {
  const char* name;
  QByteArray bytes;
};
void PrintTo(const BadFile& file, std::ostream* os) { *os << file.name; }

class MalformedStoreFileTest : public StorageFixture, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MalformedStoreFileTest, IsKeptBesideAndTheStoreStartsEmpty) {
  AppStorage::close();
  writeStoreFile(GetParam().bytes);
  testing::LogCapture log("orbelan.storage");
  open();
  kv().set("after", 0);
  settle();

  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].contains("unreadable-1")) << log.lines[0].toStdString();
  EXPECT_EQ(kv().keys(), QStringList{"after"});
  QFile kept(storePath() + ".unreadable-1");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), GetParam().bytes);

  kv().set("after", 1);
  reopen();
  EXPECT_EQ(kv().integer("after"), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedStoreFileTest,
                         ::testing::Values(BadFile{"truncated", R"({"user_name": "ann", "sel)"},
                                           BadFile{"array", "[1, 2, 3]"}, BadFile{"text", R"("just text")"},
                                           BadFile{"empty", ""}, BadFile{"binary", QByteArray("\x00\xff\xfe{", 4)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyValueStoreTest, ASecondMalformedFileNeverOverwritesTheFirstOneKept) {
  AppStorage::close();
  writeStoreFile("first {");
  open();
  AppStorage::close();
  writeStoreFile("second {");
  open();

  QFile first(storePath() + ".unreadable-1");
  QFile second(storePath() + ".unreadable-2");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  ASSERT_TRUE(second.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), "first {");
  EXPECT_EQ(second.readAll(), "second {");
}

TEST(KeyValueStoreOpen, CreatesItsFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("a/b/store");
  auto store = KeyValueStore::open(folder);
  store->set("k", "v");
  store->close();
  EXPECT_TRUE(QFileInfo::exists(folder + "/app_store.json"));
}

}  // namespace
}  // namespace app
