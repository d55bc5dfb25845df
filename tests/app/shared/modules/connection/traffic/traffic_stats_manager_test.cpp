/*
 * Feeds sequences of byte counters to a traffic statistics manager and checks the texts it
 * publishes for totals, units and speeds. A virtual clock stands in for wall time, so it has to be
 * moved before each update: a speed is the change in bytes over the time since the previous
 * update. Totals are summed over the session and carry on when a counter starts again from a lower
 * value. The table runs whole sequences and compares the final texts, while the separate tests
 * cover the rounding of speeds and the reset between sessions.
 */
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/kit/virtual_clock.h"

namespace orbelan::connection {
namespace {

using namespace std::chrono_literals;

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// One call of applyTotals. The counters are running totals in bytes; the optional increments, when
// given, replace the difference between counters as the basis of the speed.
struct Update {
  kit::Duration after;  // wall time passed before this update
  double recv;
  double sent;
  std::optional<double> recvIncr = std::nullopt;
  std::optional<double> sentIncr = std::nullopt;
};

// Has one unit for both directions because the larger total picks it for both.
struct Shown {
  std::string upTotal, downTotal, unit, upSpeed, downSpeed;
};

struct Case {
  const char* name;
  std::vector<Update> updates;
  Shown expected;
};

class TrafficStatsTable : public ::testing::TestWithParam<Case> {};

TEST_P(TrafficStatsTable, ShowsTotalsAndSpeeds) {
  kit::VirtualClock clock;
  TrafficStatsManager stats(clock);
  for (const Update& update : GetParam().updates) {
    // The clock moves first, because applyTotals works out the elapsed time from it. A step of 0s
    // therefore tests an update at an unchanged time.
    clock.setWallTime(clock.wallNow().addMSecs(update.after.count()));
    stats.applyTotals(update.recv, update.sent, update.recvIncr, update.sentIncr);
  }
  const Shown& want = GetParam().expected;
  EXPECT_EQ(stats.uploadTotal.value(), want.upTotal);
  EXPECT_EQ(stats.downloadTotal.value(), want.downTotal);
  EXPECT_EQ(stats.uploadUnit.value(), want.unit);
  EXPECT_EQ(stats.downloadUnit.value(), want.unit);
  EXPECT_EQ(stats.uploadSpeed.value(), want.upSpeed);
  EXPECT_EQ(stats.downloadSpeed.value(), want.downSpeed);
}

// In the restart cases 100 MiB followed by a counter of 5 MiB gives 105. The lower counter alone
// yields no speed, but an increment of 2 MiB over 2 s gives 1 MB/s. The shared unit explains small
// figures: 200 MiB beside 3 GiB shows as 200 / 1024 = 0.20 GB. The lambda turns each case's name
// into its test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrafficStatsTable,
    ::testing::Values(
        Case{"FirstUpdateSetsTotalsOnly", {{1s, 2048, 1024}}, {"1.00", "2.00", "KB", "0 KB/s", "0 KB/s"}},
        Case{"SpeedFromDeltaOverElapsed",
             {{1s, 0, 0}, {2s, 4 * kMiB, 4096}},
             {"0.00", "4.00", "MB", "2 KB/s", "2 MB/s"}},
        Case{"SameWallTimeKeepsSpeeds",
             {{1s, 0, 0}, {1s, 2048, 0}, {0s, 900 * kMiB, 0}},
             {"0.00", "900.00", "MB", "0 KB/s", "2 KB/s"}},
        Case{"CounterRestartKeepsGrowing",
             {{1s, 100 * kMiB, 0}, {1s, 5 * kMiB, 0}},
             {"0.00", "105.00", "MB", "0 KB/s", "0 KB/s"}},
        Case{"CounterRestartWithIncrementUsesIt",
             {{1s, 100 * kMiB, 0}, {2s, 5 * kMiB, 0, 2 * kMiB, 0.0}},
             {"0.00", "105.00", "MB", "0 KB/s", "1 MB/s"}},
        Case{"SentSideRestartsOnItsOwn",
             {{1s, 10 * kMiB, 3 * kMiB}, {1s, 11 * kMiB, 1 * kMiB}},
             {"4.00", "11.00", "MB", "0 KB/s", "1 MB/s"}},
        Case{"ZeroTotalsKeepTextWhileSpeedsUpdate",
             {{1s, 0, 0}, {1s, 0, 0, 3000.0, 1.0}},
             {"0.00", "0.00", "KB", "1 KB/s", "3 KB/s"}},
        Case{"LargerSideChoosesOneUnit",
             {{1s, 3 * kGiB, 200 * kMiB}},
             {"0.20", "3.00", "GB", "0 KB/s", "0 KB/s"}},
        Case{"BelowOneKilobyteStaysKb", {{1s, 512, 0}}, {"0.00", "0.50", "KB", "0 KB/s", "0 KB/s"}},
        Case{"NegativeIncrementCountsAsZero",
             {{1s, 1024, 0}, {1s, 4096, 0, -5.0, std::nullopt}},
             {"0.00", "4.00", "KB", "0 KB/s", "0 KB/s"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Speeds are rounded up to whole units, so a single byte per second still shows as 1 KB/s. The
// unit is chosen before rounding: 1048575 is just below 1 MiB and reads 1024 KB/s, while 1.5 MiB
// reads 2 MB/s. Values that are negative or not finite read as zero.
TEST(TrafficStats, FormatSpeedRoundsUp) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {0, "0 KB/s"},
      {1, "1 KB/s"},
      {1024, "1 KB/s"},
      {1025, "2 KB/s"},
      {1048575, "1024 KB/s"},
      {1048576, "1 MB/s"},
      {1572864, "2 MB/s"},
      {std::numeric_limits<double>::quiet_NaN(), "0 KB/s"},
      {std::numeric_limits<double>::infinity(), "0 KB/s"},
      {-std::numeric_limits<double>::infinity(), "0 KB/s"},
      {-42, "0 KB/s"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TrafficStatsManager::formatSpeed(row.value), row.text) << row.value;
  }
}

TEST(TrafficStats, ResetStartsANewSession) {
  kit::VirtualClock clock;
  TrafficStatsManager stats(clock);
  stats.applyTotals(100 * kMiB, 0);
  clock.setWallTime(clock.wallNow().addSecs(1));
  stats.applyTotals(5 * kMiB, 3 * kMiB);
  // Makes sure there is something to clear: the sum includes 100 MiB carried over from before the
  // counter restarted.
  ASSERT_EQ(stats.receivedSessionBytes(), 105 * kMiB);

  stats.resetForNewSession();
  EXPECT_EQ(stats.receivedSessionBytes(), 0);
  EXPECT_EQ(stats.uploadTotal.value(), "0.00");
  EXPECT_EQ(stats.downloadTotal.value(), "0.00");
  EXPECT_EQ(stats.uploadUnit.value(), "KB");
  EXPECT_EQ(stats.downloadUnit.value(), "KB");
  EXPECT_EQ(stats.uploadSpeed.value(), "0 KB/s");
  EXPECT_EQ(stats.downloadSpeed.value(), "0 KB/s");

  // No elapsed time after a reset: the next update sets totals but no speeds,
  // and a small counter is not mistaken for a restart.
  clock.setWallTime(clock.wallNow().addSecs(1));
  stats.applyTotals(2048, 0);
  EXPECT_EQ(stats.downloadTotal.value(), "2.00");
  EXPECT_EQ(stats.downloadSpeed.value(), "0 KB/s");
  EXPECT_EQ(stats.receivedSessionBytes(), 2048);
}

}  // namespace
}  // namespace orbelan::connection
