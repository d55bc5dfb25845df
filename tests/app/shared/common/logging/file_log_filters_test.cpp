// The noise and duplicate filters of the file path.
#include "app/shared/common/logging/file_log_filters.h"

#include <gtest/gtest.h>

#include <QString>

#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

// Several rows come in pairs that mark where a pattern ends. "method=connectionLatency" matches in
// mixed case and with text after a blank, but "connectionLatencyX" does not, and "UDP probe sendx"
// fails in the same way. Loosening a pattern to a plain prefix would turn those rows red.
TEST(FileLogFilters, NoiseTable) {
  const struct {
    const char* text;
    bool noisy;
  } cases[] = {
      {"Unmapped non-English log", true},
      {"Traffic Stats Updated", true},
      {"IPC queued grpc event method=connectionLatency x", true},
      {"ipc QUEUED grpc event method=connectionLatency", true},
      {"IPC queued grpc event method=connectionLatencyX", false},
      {"Event dmg buffer enqueue method=connectionLatency", true},
      {"peer(<hidden>) - Routine: receive incoming v4 - started", true},
      {"Routine: encryption worker - stopped", true},
      {"Routine: encryption worker - stopped late", false},
      {"Interface up requested", true},
      {"MTU updated: 1280", true},
      {"DNS64: mapped <ip> to itself.", true},
      {"UAPI: Updating private key", true},
      {"UAPI: Removing all peers", true},
      {"peer(<hidden>) - Sending keepalive packet", true},
      {"peer(<hidden>) - Received handshake response", true},
      {"peer(<hidden>) - Handshake did not complete", false},
      {"UDP probe send seq=4", true},
      {"UDP probe sendx", false},
      {"UDP probe failure confirm sequence", true},
      {"skip UDP probe report while paused", true},
      {"report cooldown", true},
      {"report skipped: current port unavailable", true},
      {"tunnel up", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldSkipNoisyFileLog(QString::fromUtf8(c.text)), c.noisy) << c.text;
  }
}

// Both words of the pair are needed: "config update received" is critical, while "config loaded"
// and "update received" each hold just one of them and are not.
TEST(FileLogFilters, CriticalLines) {
  EXPECT_TRUE(isCriticalFileLog(u"config update received"));
  EXPECT_TRUE(isCriticalFileLog(u"ACTION_CONNECT frame"));
  EXPECT_TRUE(isCriticalFileLog(u"Network change detected"));
  EXPECT_TRUE(isCriticalFileLog(QString::fromUtf8("配置 已应用")));
  EXPECT_FALSE(isCriticalFileLog(u"config loaded"));
  EXPECT_FALSE(isCriticalFileLog(u"update received"));
}

TEST(FileLogFilters, DuplicateWindowRunsFromTheLastWrittenLine) {
  DuplicateFileLogFilter filter;
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"VPN", u"tick", 0));
  // A skipped line must not move the window. The line written at 0 blocks 4999 but not 5000; had
  // the skip at 4999 restarted the window, 5000 would be skipped too.
  EXPECT_TRUE(filter.shouldSkip(u"INFO", u"VPN", u"tick", 4999));
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"VPN", u"tick", 5000));
  // The line written at 5000 opened a new window, so 9999 is 4999 after it and is still a
  // duplicate.
  EXPECT_TRUE(filter.shouldSkip(u"INFO", u"VPN", u"tick", 9999));
  // Another tag is another line; other levels and critical lines always pass.
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"APP", u"tick", 9999));
  EXPECT_FALSE(filter.shouldSkip(u"WARNING", u"VPN", u"tick", 9999));
  EXPECT_FALSE(filter.shouldSkip(u"WARNING", u"VPN", u"tick", 9999));
  // The same critical text passes twice, one tick apart, where an ordinary INFO line would be held
  // back.
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"VPN", u"config update received", 1));
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"VPN", u"config update received", 2));
}

TEST(FileLogFilters, DuplicateMapDropsTheOldestKeyAt256) {
  DuplicateFileLogFilter filter;
  // The times run from 1000 to 1255, so the keys have a clear age order with "0" the oldest.
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(filter.shouldSkip(u"INFO", u"APP", QString::number(i), 1000 + i));
  }
  EXPECT_EQ(filter.size(), 256u);
  // The 257th key pushes one out and the size stays at 256.
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"APP", u"new", 1300));
  EXPECT_EQ(filter.size(), 256u);
  // "0" was the oldest and is forgotten; "255" is still remembered.
  EXPECT_FALSE(filter.shouldSkip(u"INFO", u"APP", u"0", 1301));
  // "255" was written at 1255, only 47 earlier, so it is a duplicate. "0" was written at 1000 and
  // would also be inside the window at 1301, so its passing shows that its key was gone.
  EXPECT_TRUE(filter.shouldSkip(u"INFO", u"APP", u"255", 1302));
}

}  // namespace
}  // namespace app
