// Session traffic totals and speeds. The tunnel reports cumulative native
// counters that start again from zero when the tunnel is rebuilt; the session
// totals keep growing across such restarts.
#pragma once

#include <optional>
#include <string>

#include "app/kit/clock.h"
#include "app/kit/observable.h"

namespace orbelan::connection {

class TrafficStatsManager {
 public:
  explicit TrafficStatsManager(kit::Clock& clock = kit::processClock());
  TrafficStatsManager(const TrafficStatsManager&) = delete;
  TrafficStatsManager& operator=(const TrafficStatsManager&) = delete;

  // The one instance of the process, made on first use.
  static TrafficStatsManager& instance();

  void applyTotals(double recvTotal, double sentTotal, std::optional<double> recvIncr = std::nullopt,
                   std::optional<double> sentIncr = std::nullopt);
  void resetForNewSession();

  // Bytes received in this session, across native counter restarts.
  double receivedSessionBytes() const { return recvBase_ + lastRecvTotal_; }
  double sentSessionBytes() const { return sentBase_ + lastSentTotal_; }

  // Bytes per second as "<n> KB/s" or "<n> MB/s", rounded up.
  static std::string formatSpeed(double bytesPerSecond);

  kit::Observable<std::string> uploadTotal{std::string("0.00")};
  kit::Observable<std::string> downloadTotal{std::string("0.00")};
  kit::Observable<std::string> uploadUnit{std::string("KB")};
  kit::Observable<std::string> downloadUnit{std::string("KB")};
  kit::Observable<std::string> uploadSpeed{std::string("0 KB/s")};
  kit::Observable<std::string> downloadSpeed{std::string("0 KB/s")};

 private:
  kit::Clock& clock_;
  double recvBase_ = 0;
  double sentBase_ = 0;
  double lastRecvTotal_ = 0;
  double lastSentTotal_ = 0;
  qint64 lastUpdateMs_ = 0;
};

}  // namespace orbelan::connection
