// Needs root: chowns folders to a user that is neither root nor the client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/root_guard.h"
#include "tests/tunnel_service/logging/log_test_support.h"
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
  };
  const std::vector<Case> cases = {
      {"foreign log folder, no client", "parent/logs", std::nullopt, false},
      {"foreign log folder, other client", "parent/logs", kClientUid, false},
      {"log folder of the client", "parent/logs", kForeignUid, true},
      {"foreign folder on the way", "parent", std::nullopt, false},
      {"client folder on the way", "parent", kForeignUid, true},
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
    const std::string report = "[yarv-tunnel-svc] log folder refused: " + (tmp / c.chownedPart) +
                               " is owned by uid 4242\n";
    int reports = 0;
    for (const std::string& line : harness.debugger->lines()) {
      reports += line == report ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
  }
}

TEST(ServiceLogOwner, ClientChangeReChecksTheFolder) {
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
  EXPECT_EQ(log.logDirectory(), "");
  EXPECT_EQ(log.pendingLines().size(), 1u);
}

}  // namespace
}  // namespace tunnelsvc
