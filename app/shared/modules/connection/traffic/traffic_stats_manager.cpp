/*
 * Turns raw tunnel counters into display strings for observers. Each update folds a restarted
 * counter into its base, works out the speeds from the time since the last update, then publishes
 * both totals in one common unit. The previous counters and time link one update to the next, so a
 * new session has to begin with resetForNewSession.
 */
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orbelan::connection {
namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// A native increment or a counter difference; never negative (nor -0).
double nonNegative(double value) { return value > 0 ? value : 0.0; }

}  // namespace

TrafficStatsManager::TrafficStatsManager(kit::Clock& clock) : clock_(clock) {}

TrafficStatsManager& TrafficStatsManager::instance() {
  static TrafficStatsManager manager;
  return manager;
}

void TrafficStatsManager::applyTotals(double recvTotal, double sentTotal, std::optional<double> recvIncr,
                                      std::optional<double> sentIncr) {
  const qint64 now = clock_.wallNowMs();
  // A smaller counter means a restart, so the old count moves into the base: after 100, a reading
  // of 5 gives 105 in all.
  if (recvTotal < lastRecvTotal_) {
    recvBase_ += lastRecvTotal_;
  }
  if (sentTotal < lastSentTotal_) {
    sentBase_ += lastSentTotal_;
  }
  // Zero on the first update, which has nothing to measure from; the speeds then keep their text,
  // as they do if the clock has not moved forward.
  const double elapsed = lastUpdateMs_ == 0 ? 0.0 : static_cast<double>(now - lastUpdateMs_) / 1000.0;
  const double recvAll = recvBase_ + recvTotal;
  const double sentAll = sentBase_ + sentTotal;
  // A given increment is preferred. Without one, a restart makes the difference negative, and it
  // counts as 0.
  const double recvDelta = nonNegative(recvIncr ? *recvIncr : recvTotal - lastRecvTotal_);
  const double sentDelta = nonNegative(sentIncr ? *sentIncr : sentTotal - lastSentTotal_);
  lastRecvTotal_ = recvTotal;
  lastSentTotal_ = sentTotal;
  lastUpdateMs_ = now;

  if (elapsed > 0) {
    downloadSpeed.set(formatSpeed(recvDelta / elapsed));
    uploadSpeed.set(formatSpeed(sentDelta / elapsed));
  }
  if (recvAll <= 0 && sentAll <= 0) {
    return;
  }
  // The larger total picks the unit for both: 5 MiB received and 512 KiB sent show as 5.00 and
  // 0.50 MB.
  const double larger = std::max(recvAll, sentAll);
  double unit = kKiB;
  std::string unitName = "KB";
  if (larger >= kGiB) {
    unit = kGiB;
    unitName = "GB";
  } else if (larger >= kMiB) {
    unit = kMiB;
    unitName = "MB";
  }
  uploadUnit.set(unitName);
  downloadUnit.set(unitName);
  uploadTotal.set(fmt::format("{:.2f}", sentAll / unit));
  downloadTotal.set(fmt::format("{:.2f}", recvAll / unit));
}

void TrafficStatsManager::resetForNewSession() {
  recvBase_ = sentBase_ = 0;
  // Without clearing these, the first lower counter of the new session would add the old count to
  // its base.
  lastRecvTotal_ = lastSentTotal_ = 0;
  lastUpdateMs_ = 0;
  uploadTotal.set("0.00");
  downloadTotal.set("0.00");
  uploadUnit.set("KB");
  downloadUnit.set("KB");
  uploadSpeed.set("0 KB/s");
  downloadSpeed.set("0 KB/s");
}

std::string TrafficStatsManager::formatSpeed(double bytesPerSecond) {
  const double value = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0.0;
  const bool megabytes = value >= kMiB;
  // Rounding up keeps a trickle visible: 1 byte per second reads 1 KB/s, and 1536 reads 2 KB/s.
  // The unit is chosen before rounding, so just under 1 MiB reads 1024 KB/s.
  const double whole = std::ceil(value / (megabytes ? kMiB : kKiB));
  return fmt::format("{:.0f} {}/s", whole, megabytes ? "MB" : "KB");
}

}  // namespace orbelan::connection
