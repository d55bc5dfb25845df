#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tunnel_service/logging/log_test_support.h"
#include "tunnel_service/logging/service_log.h"

namespace tunnelsvc {
namespace {

namespace fs = std::filesystem;
using testing::LogHarness;
using testing::messageOf;
using testing::readLogLines;
using testing::TempFolder;

constexpr char kTodayFile[] = "yarv-tunnel-20261216.txt";  // the fake clock's date

class ServiceLogTest : public ::testing::Test {
 protected:
  ServiceLogTest() : log(harness.environment()) { log.setClientUid(::geteuid()); }

  std::vector<std::string> fileMessages(const std::string& folder,
                                        const std::string& name = kTodayFile) {
    std::vector<std::string> messages;
    for (const std::string& line : readLogLines(folder + "/" + name)) {
      messages.push_back(messageOf(line));
    }
    return messages;
  }

  LogHarness harness;
  TempFolder tmp;
  ServiceLog log;
};

TEST_F(ServiceLogTest, NothingAnywhereUntilEnabled) {
  const std::string folder = tmp / "logs";
  log.log("before enable");
  log.setLogPath(folder);
  log.log("still off");
  EXPECT_TRUE(harness.debugger->lines().empty());
  EXPECT_TRUE(log.pendingLines().empty());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder + "/" + kTodayFile));

  log.setLoggingEnabled(true);
  log.log("now on");
  EXPECT_EQ(fileMessages(folder), std::vector<std::string>{"now on"});
  EXPECT_EQ(harness.debugger->lines(), std::vector<std::string>{"[yarv-tunnel-svc] now on\n"});
  EXPECT_TRUE(harness.console->lines().empty());

  log.setLoggingEnabled(false);
  log.log("off again");
  EXPECT_EQ(fileMessages(folder).size(), 1u);
}

TEST_F(ServiceLogTest, LineFormatRedactionAndFileMode) {
  const std::string folder = tmp / "logs";
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.log("netcfg: route add failed endpoint=10.0.0.1:51820 err=5");
  log.log("");

  const auto lines = readLogLines(folder + "/" + kTodayFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-12-16 10:20:30.456 [ERROR] [TUNNELSVC] netcfg: route add failed "
                      "endpoint=<hidden> err=5");
  EXPECT_EQ(lines[1], "2026-12-16 10:20:30.456 [INFO] [TUNNELSVC] ");
  EXPECT_EQ(harness.debugger->lines().front(),
            "[yarv-tunnel-svc] netcfg: route add failed endpoint=<hidden> err=5\n");

  struct stat st {};
  ASSERT_EQ(::stat((folder + "/" + kTodayFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// What an operator must find without a client (the start-up's clean-up) reaches
// standard error, redacted, while the log is off; once on, it is a line like any
// other: in the file and on standard error once.
TEST_F(ServiceLogTest, LinesForTheJournalArriveWhileTheLogIsOff) {
  const std::string folder = tmp / "logs";
  log.logEvenWhenOff("netcfg: removed leftover route endpoint=10.0.0.1:51820 from a previous run");
  EXPECT_EQ(harness.debugger->lines(),
            std::vector<std::string>{"[yarv-tunnel-svc] netcfg: removed leftover route endpoint=<hidden> from a "
                                     "previous run\n"});
  EXPECT_TRUE(log.pendingLines().empty());

  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.logEvenWhenOff("netcfg: restored /etc/resolv.conf left changed by a previous run");
  EXPECT_EQ(fileMessages(folder),
            std::vector<std::string>{"netcfg: restored /etc/resolv.conf left changed by a previous run"});
  EXPECT_EQ(harness.debugger->lines().size(), 2u);
  EXPECT_TRUE(harness.console->lines().empty());
}

TEST_F(ServiceLogTest, ConsoleModePrintsOnlyAndWritesNoFile) {
  const std::string folder = tmp / "console";
  log.setConsoleMode(true);
  log.log("too early");
  EXPECT_TRUE(harness.console->lines().empty());

  log.setLoggingEnabled(true);
  log.log("host=node-a up");
  log.setLogPath(folder);
  log.log("after path");
  EXPECT_EQ(harness.console->lines(),
            (std::vector<std::string>{"[yarv-tunnel-svc] host=<hidden> up\n",
                                      "[yarv-tunnel-svc] after path\n"}));
  EXPECT_TRUE(harness.debugger->lines().empty());
  EXPECT_TRUE(log.pendingLines().empty());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ServiceLogTest, PendingLinesKeepTheLastThousandInOrder) {
  log.setLoggingEnabled(true);
  for (int i = 0; i <= 1000; ++i) {
    log.log("line " + std::to_string(i));
  }
  ASSERT_EQ(log.pendingLines().size(), ServiceLog::kMaxPendingLines);
  EXPECT_EQ(messageOf(log.pendingLines().front()), "line 1\r\n");

  const std::string folder = tmp / "logs";
  log.setLogPath(folder);
  EXPECT_TRUE(log.pendingLines().empty());
  const auto messages = fileMessages(folder);
  ASSERT_EQ(messages.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(messages[i], "line " + std::to_string(i + 1));
  }

  // The same folder again writes nothing.
  log.setLogPath(folder + "/");
  EXPECT_EQ(fileMessages(folder).size(), 1000u);
}

TEST_F(ServiceLogTest, SwitchingOffDiscardsPendingLines) {
  log.setLoggingEnabled(true);
  log.log("lost");
  log.setLoggingEnabled(false);
  log.setLoggingEnabled(true);
  log.log("kept");
  log.setLogPath(tmp / "logs");
  EXPECT_EQ(fileMessages(tmp / "logs"), std::vector<std::string>{"kept"});
}

TEST_F(ServiceLogTest, PathIsNormalisedAndTheChainCreated) {
  log.setLoggingEnabled(true);
  log.setLogPath(tmp.path() + "\\a\\b//");
  EXPECT_EQ(log.logDirectory(), tmp.path() + "/a/b");
  EXPECT_TRUE(fs::is_directory(tmp / "a/b"));

  for (const std::string ignored : {"", "/", "\\\\//"}) {
    log.setLogPath(ignored);
    EXPECT_EQ(log.logDirectory(), tmp.path() + "/a/b") << ignored;
  }
}

TEST_F(ServiceLogTest, EachWriteGoesToTheFileOfItsOwnDate) {
  const std::string folder = tmp / "logs";
  log.setLoggingEnabled(true);
  log.setLogPath(folder);

  harness.clock->set({2026, 12, 16, 23, 59, 59, 998});
  log.log("late");
  // Stamp and file name read the clock separately: a line stamped just before
  // midnight may land in the next day's file.
  harness.clock->queue({2026, 12, 16, 23, 59, 59, 999});
  harness.clock->queue({2026, 12, 17, 0, 0, 0, 0});
  log.log("at midnight");
  harness.clock->set({2026, 12, 17, 0, 0, 1, 0});
  log.log("next day");

  EXPECT_EQ(fileMessages(folder), std::vector<std::string>{"late"});
  const auto next = readLogLines(folder + "/yarv-tunnel-20261217.txt");
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0], "2026-12-16 23:59:59.999 [INFO] [TUNNELSVC] at midnight");
  EXPECT_EQ(next[1], "2026-12-17 00:00:01.000 [INFO] [TUNNELSVC] next day");
}

TEST_F(ServiceLogTest, FolderMissingAtWriteTimeIsCreatedAgain) {
  const std::string folder = tmp / "logs";
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  fs::remove_all(folder);
  log.log("recreated");
  EXPECT_EQ(fileMessages(folder), std::vector<std::string>{"recreated"});
}

TEST_F(ServiceLogTest, SymbolicLinkInFolderPathIsRefused) {
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  log.setLoggingEnabled(true);
  log.log("waiting");

  for (const std::string& path : {tmp / "link/logs", tmp / "link"}) {
    log.setLogPath(path);
    EXPECT_EQ(log.logDirectory(), "") << path;
  }
  log.setLogPath(tmp / "link/logs");  // the same refusal again is not reported again
  log.log("still waiting");

  EXPECT_FALSE(fs::exists(tmp / "real/logs"));
  EXPECT_EQ(log.pendingLines().size(), 2u);
  const std::vector<std::string> expectedReports = {
      "[yarv-tunnel-svc] log folder refused: symbolic link at " + tmp.path() + "/link\n"};
  std::vector<std::string> reports;
  for (const std::string& line : harness.debugger->lines()) {
    if (line.find("refused") != std::string::npos) {
      reports.push_back(line);
    }
  }
  EXPECT_EQ(reports, expectedReports);

  // A good folder afterwards takes the waiting lines.
  log.setLogPath(tmp / "real");
  EXPECT_EQ(fileMessages(tmp / "real"), (std::vector<std::string>{"waiting", "still waiting"}));
}

TEST_F(ServiceLogTest, FolderSwappedForALinkAfterAcceptanceIsRefused) {
  const std::string folder = tmp / "logs";
  fs::create_directory(tmp / "elsewhere");
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.log("first");
  fs::rename(folder, tmp / "logs-old");
  fs::create_directory_symlink(tmp / "elsewhere", folder);
  log.log("second");

  EXPECT_EQ(log.logDirectory(), "");
  EXPECT_EQ(log.pendingLines().size(), 1u);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_EQ(harness.debugger->lines().back(),
            "[yarv-tunnel-svc] log folder refused: symbolic link at " + folder + "\n");
}

TEST_F(ServiceLogTest, PlantedLogFileIsRefused) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& target, const std::string& logFile);
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [](const std::string& target, const std::string& logFile) {
         fs::create_symlink(target, logFile);
       },
       "is a symbolic link"},
      {"hard link",
       [](const std::string& target, const std::string& logFile) {
         fs::create_hard_link(target, logFile);
       },
       "has other hard links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string folder = dir / "logs";
    const std::string target = dir / "target.txt";
    fs::create_directory(folder);
    { std::ofstream(target) << "untouched"; }
    c.plant(target, folder + "/" + kTodayFile);

    ServiceLog planted(harness.environment());
    planted.setClientUid(::geteuid());
    planted.setLoggingEnabled(true);
    planted.setLogPath(folder);
    planted.log("one");
    planted.log("two");

    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
    int reports = 0;
    for (const std::string& line : harness.debugger->lines()) {
      if (line.find("log file refused: ") != std::string::npos &&
          line.find(c.reason) != std::string::npos) {
        ++reports;
      }
    }
    EXPECT_EQ(reports, 1);
  }
}

TEST_F(ServiceLogTest, PlantedFifoDoesNotBlockTheLog) {
  const std::string folder = tmp / "logs";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo((folder + "/" + kTodayFile).c_str(), 0600), 0);
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.log("goes nowhere");  // returns at once: no reader, so the open fails
  EXPECT_EQ(log.logDirectory(), folder);
  EXPECT_TRUE(log.pendingLines().empty());
}

TEST_F(ServiceLogTest, RelativeFolderIsRefused) {
  log.setLoggingEnabled(true);
  log.setLogPath("relative/logs");
  log.log("pending");
  EXPECT_EQ(log.logDirectory(), "");
  EXPECT_EQ(log.pendingLines().size(), 1u);
}

TEST_F(ServiceLogTest, RefusalWhileOffIsReportedWhenSwitchedOn) {
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  log.setLogPath(tmp / "link");
  EXPECT_TRUE(harness.debugger->lines().empty());
  log.setLoggingEnabled(true);
  ASSERT_EQ(harness.debugger->lines().size(), 1u);
  EXPECT_NE(harness.debugger->lines()[0].find("log folder refused"), std::string::npos);
}

TEST_F(ServiceLogTest, ConcurrentWritersNeverInterleaveInsideALine) {
  const std::string folder = tmp / "logs";
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        log.log("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                std::string(100, 'x'));
      }
    });
  }
  for (std::thread& w : writers) {
    w.join();
  }
  const auto lines = readLogLines(folder + "/" + kTodayFile);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("2026-12-16 10:20:30.456 [INFO] [TUNNELSVC] writer ")) << line;
    ASSERT_TRUE(line.ends_with(std::string(100, 'x'))) << line;
  }
}

}  // namespace
}  // namespace tunnelsvc
