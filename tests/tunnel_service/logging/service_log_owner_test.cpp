// Needs root: chowns folders to a user that is neither root nor the client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/root_guard.h"
#include "tests/tunnel_service/logging/log_test_support.h"
#include "tunnel_service/logging/log_folder_access.h"
#include "tunnel_service/logging/service_log.h"

namespace tunnelsvc {
namespace {

namespace fs = std::filesystem;
using testing::LogHarness;
using testing::TempFolder;

constexpr uid_t kForeignUid = 4242;
constexpr uid_t kClientUid = 4343;

TEST(ServiceLogOwner, FoldersOfForeignUsersAreRefused) {
  ORBELAN_REQUIRE_ROOT();
  struct Case {
    const char* name;
    const char* chownedPart;  // relative to the temp folder
    std::optional<uid_t> client;
    bool accepted;
    const char* reason = " is owned by uid 4242";  // after the chowned part
  };
  const std::vector<Case> cases = {
      {"foreign log folder, no client", "parent/logs", std::nullopt, false},
      {"foreign log folder, other client", "parent/logs", kClientUid, false},
      {"log folder of the client", "parent/logs", kForeignUid, true},
      {"foreign folder on the way", "parent", std::nullopt, false},
      // The client could not have put a file into root's folder inside its own.
      {"client folder on the way, root's log folder", "parent", kForeignUid, false,
       "/logs is owned by uid 0, not by uid 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string folder = tmp / "parent/logs";
    fs::create_directories(folder);
    ASSERT_EQ(::chown((tmp / c.chownedPart).c_str(), kForeignUid, kForeignUid), 0);

    LogHarness harness;
    ServiceLog log(harness.environment());
    log.setClientUid(c.client);
    log.setLoggingEnabled(true);
    log.log("first");
    log.setLogPath(folder);
    log.log("second");

    if (c.accepted) {
      EXPECT_EQ(log.logDirectory(), folder);
      EXPECT_TRUE(log.pendingLines().empty());
      EXPECT_TRUE(fs::exists(folder + "/yarv-tunnel-20261216.txt"));
      continue;
    }
    EXPECT_EQ(log.logDirectory(), "");
    EXPECT_EQ(log.pendingLines().size(), 2u);
    EXPECT_TRUE(fs::is_empty(folder));
    const std::string report =
        "[yarv-tunnel-svc] log folder refused: " + (tmp / c.chownedPart) + c.reason + "\n";
    int reports = 0;
    for (const std::string& line : harness.debugger->lines()) {
      reports += line == report ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
  }
}

// Another user's session does not write into the folder; the folder stays its
// owner's, and the lines of the other session wait for a folder of their own.
TEST(ServiceLogOwner, AnotherClientsLinesStayOutOfTheFolder) {
  ORBELAN_REQUIRE_ROOT();
  TempFolder tmp;
  const std::string folder = tmp / "logs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kForeignUid, kForeignUid), 0);

  LogHarness harness;
  ServiceLog log(harness.environment());
  log.setClientUid(kForeignUid);
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.log("by the owner's client");
  log.setClientUid(kClientUid);  // another user connects
  log.log("by someone else");

  EXPECT_EQ(testing::readLogLines(folder + "/yarv-tunnel-20261216.txt").size(), 1u);
  EXPECT_EQ(log.logDirectory(), folder);
  EXPECT_EQ(log.pendingLines().size(), 1u);
}

// The stop sequence of a session runs after its client has gone: it still
// reaches the file of the folder that client named.
TEST(ServiceLogOwner, LinesAfterTheClientLeftReachItsFolder) {
  ORBELAN_REQUIRE_ROOT();
  TempFolder tmp;
  const std::string folder = tmp / "logs";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kForeignUid, kForeignUid), 0);

  LogHarness harness;
  ServiceLog log(harness.environment());
  log.setClientUid(kForeignUid);
  log.setLoggingEnabled(true);
  log.setLogPath(folder);
  log.log("connected");
  log.setClientUid(std::nullopt);  // the client disconnects
  log.log("orchestrator: run stop reason=clientGone");
  log.log("runtime stopped");

  const auto lines = testing::readLogLines(folder + "/yarv-tunnel-20261216.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("runtime stopped"), std::string::npos);
  EXPECT_EQ(log.logDirectory(), folder);
  EXPECT_TRUE(log.pendingLines().empty());
}

// A member of the group may name any folder; root makes only what that user
// could have made: folders inside its own folders, at most a bounded number,
// owned by it, and a daily file it can read.
TEST(ServiceLogOwner, FoldersAreMadeOnlyWhereTheClientCouldMakeThem) {
  ORBELAN_REQUIRE_ROOT();
  {
    SCOPED_TRACE("under a folder of root");
    TempFolder tmp;  // root's
    LogHarness harness;
    ServiceLog log(harness.environment());
    log.setClientUid(kForeignUid);
    log.setLoggingEnabled(true);
    log.log("pending");
    log.setLogPath(tmp / "etc-like/orbelan/logs");
    EXPECT_EQ(log.logDirectory(), "");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(log.pendingLines().size(), 1u);
    EXPECT_EQ(harness.debugger->lines().back(), "[yarv-tunnel-svc] log folder refused: cannot create " +
                                                    (tmp / "etc-like") + ": " + tmp.path() +
                                                    " is owned by uid 0\n");
  }
  {
    SCOPED_TRACE("an endless chain under the client's own folder");
    TempFolder tmp;
    ASSERT_EQ(::chown(tmp.path().c_str(), kForeignUid, kForeignUid), 0);
    std::string deep = tmp.path();
    for (int i = 0; i < 200; ++i) deep += "/d";
    LogHarness harness;
    ServiceLog log(harness.environment());
    log.setClientUid(kForeignUid);
    log.setLoggingEnabled(true);
    log.setLogPath(deep);
    EXPECT_EQ(log.logDirectory(), "");
    int made = 0;
    for (std::string at = tmp / "d"; fs::exists(at); at += "/d") ++made;
    EXPECT_EQ(made, kMaxCreatedLogFolders);
  }
  {
    SCOPED_TRACE("the client's own folder");
    TempFolder tmp;
    ASSERT_EQ(::chown(tmp.path().c_str(), kForeignUid, kForeignUid), 0);
    LogHarness harness;
    ServiceLog log(harness.environment());
    log.setClientUid(kForeignUid);
    log.setLoggingEnabled(true);
    log.setLogPath(tmp / "orbelan/logs");
    log.log("line");
    ASSERT_EQ(log.logDirectory(), tmp / "orbelan/logs");
    struct stat st {};
    for (const std::string& made : {tmp / "orbelan", tmp / "orbelan/logs"}) {
      ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_uid, kForeignUid) << made;
    }
    const std::string file = tmp / "orbelan/logs/yarv-tunnel-20261216.txt";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kForeignUid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

}  // namespace
}  // namespace tunnelsvc
