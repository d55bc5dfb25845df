#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/store_file.h"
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

// Two writes that both land before the waiter hears of the first: the waiter
// finishes once and nothing is left that would resume it again.
TEST_F(KeyValueStoreTest, AWaiterSurvivesTwoWritesLandingTogether) {
  for (int round = 0; round < 20; ++round) {
    kv().set("a", round);
    QCoreApplication::sendPostedEvents(&kv(), QEvent::MetaCall);  // the first write goes out
    kv().remove("a");
    bool done = false;
    auto waiting = [](KeyValueStore& store, bool& flag) -> QCoro::Task<> {
      co_await store.fileReached();
      flag = true;
    }(kv(), done);
    QCoreApplication::sendPostedEvents(&kv(), QEvent::MetaCall);  // the second write goes out
    kv().flush();  // both are on disk; their notices wait in the queue together
    for (int i = 0; i < 20 && !done; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    // Whatever was still queued for the finished waiter runs now.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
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

QCoro::Task<> markWhenReached(KeyValueStore& store, bool& reached) {
  co_await store.fileReached();
  reached = true;
}

// Two writes report back in one turn of the loop while a waiter waits: the first
// report finishes the waiter, the second must find nothing of it left to touch
// (this crashed under AddressSanitizer when the waiter awaited a signal).
TEST_F(KeyValueStoreTest, WritesReportedTogetherEndAWaiterOnce) {
  for (int round = 0; round < 20; ++round) {
    kv().set("a", round);
    bool reached = false;
    auto waiting = markWhenReached(kv(), reached);
    kv().flush();
    kv().set("b", round);
    kv().flush();
    QCoro::waitFor(waiting);
    EXPECT_TRUE(reached);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(storeFileObject(), (QJsonObject{{"a", 19}, {"b", 19}}));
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

// An earlier version kept the tokens in the file: a copy of an unusable file keeps
// everything but their values, and only its owner may read it.
TEST_F(KeyValueStoreTest, AnUnusableFileIsKeptWithoutItsTokensForTheOwnerAlone) {
  struct Case {
    const char* name;
    QByteArray bytes;
    QByteArray kept;
  };
  const std::vector<Case> cases = {
      {"cut after the tokens", R"({"accessToken": "at-secret", "refreshToken":"rt-se\"cret", "user_name": "ann)",
       R"({"accessToken": "", "refreshToken":"", "user_name": "ann)"},
      {"cut inside a token", R"({"user_name": "ann", "refreshToken": "rt-sec)", R"({"user_name": "ann", "refreshToken": "")"},
      {"no tokens", R"({"user_name": "ann", "sel)", R"({"user_name": "ann", "sel)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppStorage::close();
    writeStoreFile(c.bytes);
    QFile::setPermissions(storePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    open();
    const QString copy = storePath() + QStringLiteral(".unreadable-%1").arg(++n);
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray text = kept.readAll();
    EXPECT_EQ(text, c.kept);
    EXPECT_FALSE(text.contains("secret"));
    struct stat info {};
    ASSERT_EQ(::stat(copy.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// What opening the store found, run in a child that a signal ends after two
// seconds: a file without end or a FIFO must not hold up the start.
struct BoundedLoad {
  bool finished = false;
  std::string kind;
  std::string setAsidePath;
  std::string problem;
};
BoundedLoad loadWithin2s(const QString& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(2);
    const StoreFileLoad load = loadStoreFile(path);
    const char* kinds[] = {"loaded", "missing", "setAside", "stuck"};
    const std::string report = std::string(kinds[int(load.kind)]) + "\n" + load.setAsidePath.toStdString() + "\n" +
                               load.problem.toStdString();
    const ssize_t n = ::write(fds[1], report.data(), report.size());
    ::_exit(n == ssize_t(report.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  BoundedLoad load{.finished = true};
  std::istringstream lines(report);
  std::getline(lines, load.kind);
  std::getline(lines, load.setAsidePath);
  std::getline(lines, load.problem);
  return load;
}

// A link (to a device, a file or nothing), a FIFO, a device or a folder in the
// store's place, or a file too large: opened at once, set aside by name, and
// nothing it points to read or changed.
TEST_F(KeyValueStoreTest, ALinkOrSpecialFileInTheStoresPlaceIsSetAsideUntouched) {
  const QString target = dir_.filePath("elsewhere.json");
  const QByteArray targetBytes = R"({"accessToken": "at-secret", "user_name": "ann"})";
  struct Row {
    const char* name;
    std::function<void(const QByteArray& at)> make;
    const char* problem;
    mode_t type;  // of what is found under the new name
  };
  const std::vector<Row> rows = {
      {"link to /dev/zero", [](const QByteArray& at) { ASSERT_EQ(::symlink("/dev/zero", at.constData()), 0); },
       "is a symbolic link", S_IFLNK},
      {"link to a file", [&](const QByteArray& at) { ASSERT_EQ(::symlink("elsewhere.json", at.constData()), 0); },
       "is a symbolic link", S_IFLNK},
      {"link to a folder", [&](const QByteArray& at) { ASSERT_EQ(::symlink(".", at.constData()), 0); },
       "is a symbolic link", S_IFLNK},
      {"dangling link", [](const QByteArray& at) { ASSERT_EQ(::symlink("nowhere.json", at.constData()), 0); },
       "is a symbolic link", S_IFLNK},
      {"FIFO", [](const QByteArray& at) { ASSERT_EQ(::mkfifo(at.constData(), 0600), 0); }, "is not a regular file",
       S_IFIFO},
      {"folder", [](const QByteArray& at) { ASSERT_EQ(::mkdir(at.constData(), 0700), 0); }, "is not a regular file",
       S_IFDIR},
      {"file over the size limit",
       [](const QByteArray& at) {
         const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, kMaxStoreFileBytes + 1), 0);
         ::close(fd);
       },
       "is larger than 16777216 bytes", 0},
  };
  AppStorage::close();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(targetBytes);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    QFile::remove(storePath());
    row.make(QFile::encodeName(storePath()));

    const BoundedLoad load = loadWithin2s(storePath());
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.kind, "setAside");
    EXPECT_EQ(load.problem, row.problem);
    struct stat st{};
    EXPECT_NE(::lstat(QFile::encodeName(storePath()).constData(), &st), 0);
    const QByteArray kept = QFile::encodeName(QString::fromStdString(load.setAsidePath));
    if (row.type != 0) {
      ASSERT_EQ(::lstat(kept.constData(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, row.type);
    } else {
      EXPECT_NE(::lstat(kept.constData(), &st), 0);  // too large to look for tokens in: not kept
    }
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(dir_.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);  // the folder a link pointed to
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), targetBytes);
    if (row.type == S_IFDIR) ::rmdir(kept.constData());
    else ::unlink(kept.constData());
  }
  // The store then starts empty and writes a file of its own.
  open();
  kv().set("after", 1);
  settle();
  struct stat st{};
  ASSERT_EQ(::lstat(QFile::encodeName(storePath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A write cut off by a kill leaves its temporary file; the next start removes it
// and nothing else.
TEST_F(KeyValueStoreTest, TemporaryFilesOfAnInterruptedWriteAreRemovedAtOpen) {
  kv().set("k", "v");
  settle();
  AppStorage::close();
  const QStringList leftovers = {"app_store.json.a1B2c3", "app_store.json.ZZZZZZ"};
  const QStringList others = {"app_store.json.unreadable-1", "app_store.json.bak", "app_store.json.a1B2c3d",
                              "other.json.a1B2c3"};
  for (const QString& name : leftovers + others) {
    QFile file(QDir(dir_.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"accessToken": "at-1"})");
  }
  open();
  for (const QString& name : leftovers) {
    EXPECT_FALSE(QFileInfo::exists(QDir(dir_.path()).filePath(name))) << name.toStdString();
  }
  for (const QString& name : others) {
    EXPECT_TRUE(QFileInfo::exists(QDir(dir_.path()).filePath(name))) << name.toStdString();
  }
  EXPECT_EQ(kv().text("k"), std::optional<QString>("v"));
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
