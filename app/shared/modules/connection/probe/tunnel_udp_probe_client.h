// Watches a running tunnel from inside it with echoed probe datagrams: a health
// verdict and a latency for its owner, plus a one-shot readiness check (probeOnce).
// Everything runs on the loop; every timer goes through the kit's clock.
#pragma once

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/shared/modules/connection/probe/datagram_transport.h"
#include "app/shared/modules/connection/probe/probe_attempt.h"

namespace connection {

// Carries the health state of one tunnel between a single pending probe, the recent probes kept
// for late answers, and the timers that drive sending, timeouts, retries and recovery. Results
// leave through the public callbacks, so an owner assigns those before calling start(). The
// readiness check has its own id and cancel function beside the running state.
class TunnelUdpProbeClient {
 public:
  using LogFn = std::function<void(const std::string& message, const std::string& level)>;
  // Whether a real network link is known; misses without one are not counted.
  using RealNetworkFn = std::function<bool()>;

  // The transport is held by plain pointer and not owned, so it has to outlive the client.
  explicit TunnelUdpProbeClient(DatagramTransport& transport = qtDatagramTransport());
  ~TunnelUdpProbeClient();
  // Not copyable: the client owns a socket and running timers that belong to one object.
  TunnelUdpProbeClient(const TunnelUdpProbeClient&) = delete;
  TunnelUdpProbeClient& operator=(const TunnelUdpProbeClient&) = delete;

  std::function<void(bool healthy)> onHealthChanged;
  std::function<void()> onFailureWindowOpened;
  std::function<void(int ms)> onLatency;
  LogFn log;
  LogFn consoleLog;
  RealNetworkFn hasRealNetwork;  // unset: the process-wide connectivity watch

  // A coroutine, so the host is taken by value: the copy lives in its frame and the caller's
  // string may go away while it is suspended.
  kit::Task<void> start(QString host, int missThreshold, int port, kit::Duration responseTimeout = kit::Duration{0});
  void stop();
  void startRecoveryProbeBurst(const std::string& reason);
  void confirmDataPlaneTraffic();
  kit::Task<bool> probeOnce(QString host, int port);

  bool running() const { return running_; }
  int missCount() const { return missCount_; }
  // Three states: empty means no verdict, which is not the same as false for unhealthy.
  std::optional<bool> publishedHealthy() const { return publishedHealthy_; }
  kit::Duration responseTimeout() const { return responseTimeout_; }
  std::uint64_t nextSequence() const { return nextSequence_; }

 private:
  struct Readiness;

  void cancelRunningReadiness();
  void writeLog(const std::string& message, const char* level);
  void writeConsole(const std::string& message);
  void stopTransport();
  void resetProbeState();
  void sendProbe(bool force = false);
  void resendPendingProbe(const std::string& reason);
  bool sendBurst(const YarvProbeAttempt& attempt);
  // The sequence travels with the timeout, which lets the handler tell the probe it was armed for
  // from a later one.
  void armResponseTimeout(std::uint64_t sequence, kit::Duration timeout);
  void onResponseTimeout(std::uint64_t sequence);
  void handleMiss();
  void scheduleFastRetry();
  // Generation and socket identify the origin of a datagram, so one from an earlier start or a
  // replaced socket can be told apart.
  void onDatagram(std::uint64_t generation, const DatagramSocket* socket, const QByteArray& data,
                  const QHostAddress& from, quint16 port);
  void acceptResponse(PendingProbe answered, const QByteArray& data, bool late);
  void rememberRecentProbe(PendingProbe probe);
  void dropOldRecentProbes();
  void scheduleLatencyProbe();
  void publishLatency(const PendingProbe& probe, const QByteArray& data);
  void publishStatus(bool healthy);
  void resetLatencyReadiness();
  void resetFailureWindow();
  void handleLocalTransportFailure(const std::string& reason);
  kit::Duration probeInterval();

  // Static, with the client as a plain pointer: that pointer does not keep the client alive across
  // a suspension.
  static kit::Task<bool> runReadiness(TunnelUdpProbeClient* self, QString host, int port);

  DatagramTransport* transport_;
  QString host_;
  int port_ = 0;
  int missThreshold_ = 1;
  kit::Duration responseTimeout_{3000};
  bool running_ = false;
  std::uint64_t nextSequence_ = 1;
  std::uint64_t startGeneration_ = 0;
  std::unique_ptr<DatagramSocket> socket_;
  std::optional<QHostAddress> address_;
  std::optional<PendingProbe> pendingProbe_;
  std::vector<PendingProbe> recentProbes_;
  int missCount_ = 0;
  int recoveryBurstRemaining_ = 0;
  std::string recoveryBurstReason_;
  std::optional<bool> publishedHealthy_;
  bool probeImmediately_ = true;
  bool latencyReady_ = false;
  std::optional<PendingProbe> latencyProbe_;
  std::optional<PendingProbe> retiredLatencyProbe_;
  // Empty keeps "nothing sent" apart from a send zero milliseconds ago.
  std::optional<ProbeStopwatch> sinceLastSend_;
  std::optional<ProbeStopwatch> suspectSince_;
  std::function<void()> cancelReadiness_;
  std::uint64_t readinessId_ = 0;

  kit::Timer tick_;
  kit::Timer responseTimer_;
  kit::Timer fastRetry_;
  kit::Timer recoveryBurst_;
  kit::Timer transportRecovery_;
  kit::Timer latencySend_;
  // Code that may run after the client is gone can hold a copy of this pointer and test the flag
  // without touching the destroyed object.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace connection
