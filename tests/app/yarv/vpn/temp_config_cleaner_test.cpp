// The stale temporary-file sweep in a private TMPDIR: which names it takes, the
// zero fill, companions, its summary line, once per process, and the hostile
// fixtures it must leave alone (links, other owners, a FIFO, a folder that is a
// link or open to everyone).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/yarv/vpn/temp_config_cleaner.h"
#include "tests/support/grpc_stream/real_time_pump.h"
#include "tests/support/kit/virtual_loop.h"

namespace fs = std::filesystem;
using yarv::TempConfigCleaner;

namespace {

// A racer that wins every time: armed with a name, the next open of that name
// first finds ".swap" (a link) renamed into its place, as another program could
// put it there between the sweep's check of the entry and its open.
std::atomic<bool> swapArmed{false};
std::string swapName;

void swapBeforeOpen(int dirFd, const char* path) {
  if (swapArmed.load() && swapName == path && swapArmed.exchange(false)) ::renameat(dirFd, ".swap", dirFd, path);
}

}  // namespace

extern "C" {
int openat(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  swapBeforeOpen(dirFd, path);
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(::dlsym(RTLD_NEXT, "openat"));
  return real(dirFd, path, flags, mode);
}
int openat64(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  swapBeforeOpen(dirFd, path);
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(::dlsym(RTLD_NEXT, "openat64"));
  return real(dirFd, path, flags, mode);
}
}

namespace {

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbelan-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp = old;
    ::setenv("TMPDIR", root.c_str(), 1);
    dir = TempConfigCleaner::folder();
    ASSERT_EQ(fs::path(dir).parent_path(), fs::path(QDir::tempPath().toStdString()));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    TempConfigCleaner::resetForTests();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
    if (oldTmp)
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  TempConfigCleaner::Counts sweep() {
    lines.clear();
    return TempConfigCleaner::sweepFolder(dir, [this](app::LogLevel level, const std::string& text) {
      lines.push_back((level == app::LogLevel::debug     ? "D "
                       : level == app::LogLevel::warning ? "W "
                                                         : "I ") +
                      text);
    });
  }
  fs::path at(const std::string& name) const { return fs::path(dir) / name; }

  fs::path root;
  std::string dir;
  std::optional<std::string> oldTmp;
  std::vector<std::string> lines;
};

TEST(TempSweepNames, OnlyTheTemporaryConfigurationPatternMatches) {
  const std::pair<const char*, bool> table[] = {
      {"wg_1.tmp.conf", true},         {"wg_a1B2.tmp.conf", true},     {"WG_FFFF.TMP.CONF", true},
      {"Wg_0e.Tmp.Conf", true},        {"wg_12345.tmp.conf", false},   {"wg_.tmp.conf", false},
      {"xwg_12.tmp.conf", false},      {"my wg_12.tmp.conf", false},   {"wg_12.tmp.conf.bak", false},
      {"wg_12.tmp", false},            {"wg_zz.tmp.conf", false},      {"wg-12.tmp.conf", false},
      {"wg_12.conf", false},           {"wg_1 .tmp.conf", false},      {"", false},
  };
  for (const auto& [name, matches] : table) EXPECT_EQ(TempConfigCleaner::matchesName(name), matches) << name;
}

TEST_F(TempSweepTest, StaleConfigurationsAreZeroedThenRemovedWithTheirEmptyCompanions) {
  const std::string secret = "[Interface]\nPrivateKey = secret\n";
  write(at("wg_1a2B.tmp.conf"), secret);
  write(at("wg_1a2B.tmp"), "");
  write(at("WG_FFFF.TMP.CONF"), "PrivateKey = other");
  write(at("WG_FFFF.TMP"), "not empty");
  write(at("wg_0.tmp.conf"), "");
  for (const char* keep : {"wg_12345.tmp.conf", "wg_.tmp.conf", "xwg_12.tmp.conf", "wg_12.tmp.conf.bak", "notes.txt"})
    write(at(keep), "keep");
  // A reader that still holds the file sees what the sweep left in it.
  const int held = ::open(at("wg_1a2B.tmp.conf").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  const auto counts = sweep();
  EXPECT_EQ(counts.removed, 3);
  EXPECT_EQ(counts.stubs, 1);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"I removed 3 stale wg config(s), 1 stub(s), 0 failed, dir=" + dir});

  char buffer[64] = {};
  const ssize_t n = ::pread(held, buffer, sizeof buffer, 0);
  ::close(held);
  ASSERT_EQ(n, static_cast<ssize_t>(secret.size()));  // same length, every byte zero
  EXPECT_EQ(std::string(buffer, n), std::string(secret.size(), '\0'));

  for (const char* gone : {"wg_1a2B.tmp.conf", "wg_1a2B.tmp", "WG_FFFF.TMP.CONF", "wg_0.tmp.conf"})
    EXPECT_FALSE(fs::exists(at(gone))) << gone;
  EXPECT_EQ(read(at("WG_FFFF.TMP")), "not empty");
  for (const char* keep : {"wg_12345.tmp.conf", "wg_.tmp.conf", "xwg_12.tmp.conf", "wg_12.tmp.conf.bak", "notes.txt"})
    EXPECT_EQ(read(at(keep)), "keep") << keep;

  // Nothing left to match: no line at all.
  EXPECT_EQ(sweep().removed, 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(TempSweepTest, LinksOtherOwnersAndFifosAreNeverWrittenThrough) {
  const fs::path outside = root / "precious.conf";
  const fs::path outsideEmpty = root / "empty-outside";
  write(outside, "do not touch");
  write(outsideEmpty, "");
  fs::create_symlink(outside, at("wg_1.tmp.conf"));
  fs::create_hard_link(outside, at("wg_2.tmp.conf"));
  ASSERT_EQ(::mkfifo(at("wg_4.tmp.conf").c_str(), 0600), 0);
  write(at("wg_5.tmp.conf"), "ours");
  fs::create_symlink(outsideEmpty, at("wg_5.tmp"));  // a companion that is a link stays
  ASSERT_EQ(::mkdir(at("wg_6.tmp.conf").c_str(), 0700), 0);
  const bool root_ = ::geteuid() == 0;
  if (root_) {
    write(at("wg_3.tmp.conf"), "someone else's");
    ASSERT_EQ(::chown(at("wg_3.tmp.conf").c_str(), 65534, 65534), 0);
  }

  const auto counts = sweep();
  EXPECT_EQ(counts.removed, 1);
  EXPECT_EQ(counts.stubs, 0);
  EXPECT_EQ(counts.failed, root_ ? 3 : 2);  // hard link, FIFO (and the other owner's file)
  EXPECT_EQ(lines.back(), "I removed 1 stale wg config(s), 0 stub(s), " + std::to_string(counts.failed) +
                              " failed, dir=" + dir);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "D skip wg_2.tmp.conf: 2 links"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "D skip wg_4.tmp.conf: not a regular file"), lines.end());

  EXPECT_EQ(read(outside), "do not touch");
  EXPECT_TRUE(fs::exists(outsideEmpty));
  EXPECT_TRUE(fs::is_symlink(at("wg_1.tmp.conf")));
  EXPECT_TRUE(fs::exists(at("wg_2.tmp.conf")));
  EXPECT_TRUE(fs::is_fifo(at("wg_4.tmp.conf")));
  EXPECT_FALSE(fs::exists(at("wg_5.tmp.conf")));
  EXPECT_TRUE(fs::is_symlink(at("wg_5.tmp")));
  EXPECT_TRUE(fs::is_directory(at("wg_6.tmp.conf")));
  if (root_) EXPECT_EQ(read(at("wg_3.tmp.conf")), "someone else's");
}

// An entry that is a plain file when checked and a link when opened: the open
// does not follow the link, so the file it leads to is never zeroed.
TEST_F(TempSweepTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const fs::path outside = root / "precious.conf";
  write(outside, "do not touch");
  write(at("wg_7.tmp.conf"), "PrivateKey = secret");
  fs::create_symlink(outside, at(".swap"));
  swapName = "wg_7.tmp.conf";
  swapArmed = true;

  const auto counts = sweep();
  ASSERT_FALSE(swapArmed) << "the sweep never opened the entry";
  EXPECT_EQ(read(outside), "do not touch");
  EXPECT_TRUE(fs::is_symlink(at("wg_7.tmp.conf")));
  EXPECT_EQ(counts.removed, 0);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "D skip wg_7.tmp.conf: Too many levels of symbolic links"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(TempSweepTest, AFolderThatIsNotPrivateIsNotSwept) {
  write(at("wg_7.tmp.conf"), "secret");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  sweep();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("W sweep aborted: " + dir + " is not this user's private folder", 0), 0u) << lines[0];
  EXPECT_EQ(read(at("wg_7.tmp.conf")), "secret");

  // The folder's name pointing elsewhere, even to a private folder of ours.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  const fs::path real = root / "real";
  fs::rename(dir, real);
  fs::create_directory_symlink(real, dir);
  sweep();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("W sweep aborted: cannot open " + dir + ": ", 0), 0u) << lines[0];
  EXPECT_EQ(read(real / "wg_7.tmp.conf"), "secret");

  fs::remove(dir);
  sweep();
  EXPECT_TRUE(lines.empty());  // no folder, nothing to say
}

TEST_F(TempSweepTest, TheSweepRunsOncePerProcessOffTheLoop) {
  testsupport::VirtualLoop loop;
  write(at("wg_8.tmp.conf"), "secret");
  ASSERT_TRUE(testsupport::pumpTask(loop, TempConfigCleaner::sweep()));
  EXPECT_FALSE(fs::exists(at("wg_8.tmp.conf")));

  write(at("wg_9.tmp.conf"), "secret");
  ASSERT_TRUE(testsupport::pumpTask(loop, TempConfigCleaner::sweep()));
  EXPECT_TRUE(fs::exists(at("wg_9.tmp.conf")));
}

}  // namespace
