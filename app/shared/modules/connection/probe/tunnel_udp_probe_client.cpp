/*
 * Watches a UDP path by sending numbered probes and matching the replies, and reports health
 * changes and latency through callbacks. start() resolves and binds, then a regular tick drives
 * sendProbe(); replies enter at onDatagram(), missing ones at onResponseTimeout(), and both can
 * lead to publishStatus(). Trouble with the local socket goes to handleLocalTransportFailure(),
 * which plans a restart and leaves the published health alone. startGeneration_ and alive_ let
 * work that resumes late notice that it has been overtaken. probeOnce() is a separate check on its
 * own socket that shares the transport and the sequence counter.
 */
#include "app/shared/modules/connection/probe/tunnel_udp_probe_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/kit/loop.h"
#include "app/shared/modules/connection/network_status/network_status.h"

namespace connection {

namespace {

// Ticks come more often than new probes are due; sendProbe() uses them to resend an unanswered
// probe or to see whether the interval has passed.
constexpr kit::Duration kTick{1000};
constexpr kit::Duration kDefaultTimeout{3000};
constexpr kit::Duration kStableInterval{3000};
constexpr kit::Duration kSuspectInterval{2000};
constexpr std::int64_t kSuspectWindowMs = 30000;
constexpr std::int64_t kRecentMaxAgeMs = 15000;
constexpr std::size_t kRecentMax = 4;
constexpr int kBurstAttempts = 2;
constexpr kit::Duration kBurstInterval{3000};
constexpr kit::Duration kTransportRecovery{2000};
constexpr kit::Duration kReadinessLimit{3000};
constexpr kit::Duration kReadinessRetry{1000};
constexpr int kReadinessPackets = 3;

std::string str(const QString& text) { return text.toStdString(); }

// h:mm:ss.ffffff, as durations print in log lines.
std::string formatElapsed(std::int64_t micros) {
  // 3723000045 microseconds give 1 hour, 2 minutes, 3 seconds and 45 left over, printed as
  // 1:02:03.000045.
  const std::int64_t hours = micros / 3600000000LL;
  const std::int64_t minutes = micros / 60000000LL % 60;
  const std::int64_t seconds = micros / 1000000LL % 60;
  return fmt::format("{}:{:02}:{:02}.{:06}", hours, minutes, seconds, micros % 1000000LL);
}

}  // namespace

TunnelUdpProbeClient::TunnelUdpProbeClient(DatagramTransport& transport) : transport_(&transport) {}

TunnelUdpProbeClient::~TunnelUdpProbeClient() {
  *alive_ = false;
  // The alive flag is already false here. Cancelling may resume the readiness coroutine inside
  // this call, and it reads the flag to learn that it must leave the client alone.
  cancelRunningReadiness();
  if (socket_) socket_->close();
}

void TunnelUdpProbeClient::writeLog(const std::string& message, const char* level) {
  if (log) log(message, level);
}

void TunnelUdpProbeClient::writeConsole(const std::string& message) {
  if (consoleLog) consoleLog(message, "INFO");
}

kit::Task<void> TunnelUdpProbeClient::start(QString host, int missThreshold, int port,
                                            kit::Duration responseTimeout) {
  host = host.trimmed();
  // An invalid target is refused before anything is changed, so a session already running goes on.
  if (host.isEmpty() || port < 1 || port > 65535) {
    writeLog(fmt::format("UDP probe ignored invalid target host={} port={}", str(host), port), "WARN");
    co_return;
  }
  cancelRunningReadiness();
  // start() and stop() both raise the generation. Callbacks and coroutines keep the value they
  // began with and give up once it no longer matches.
  const std::uint64_t generation = ++startGeneration_;
  host_ = host;
  port_ = port;
  missThreshold_ = std::max(missThreshold, 1);
  responseTimeout_ = responseTimeout > kit::Duration{0} ? responseTimeout : kDefaultTimeout;
  running_ = true;
  stopTransport();
  resetProbeState();

  kit::Completer<ResolveResult> resolving;
  // The lookup may answer before resolve() returns, as numeric addresses do, so the result is held
  // in the completer and awaited afterwards.
  transport_->resolve(host, [resolving](ResolveResult result) mutable { resolving.complete(std::move(result)); });
  std::weak_ptr<bool> alive = alive_;
  auto resolved = resolving.future();
  ResolveResult result = co_await resolved;
  // The alive test comes first because the other two read members of the client. A stop() or a
  // newer start() during the lookup ends this run before it binds a socket.
  if (alive.expired() || !running_ || generation != startGeneration_) co_return;
  if (result.error) {
    writeLog(fmt::format("UDP probe resolve failed host={} error={}", str(host), str(*result.error)), "WARN");
    handleLocalTransportFailure("resolve_failed");
    co_return;
  }
  if (result.addresses.empty()) {
    handleLocalTransportFailure("resolve_empty");
    co_return;
  }
  const QHostAddress address = result.addresses.front();
  BindResult bound = transport_->bind(address.protocol() == QAbstractSocket::IPv6Protocol
                                          ? QAbstractSocket::IPv6Protocol
                                          : QAbstractSocket::IPv4Protocol);
  if (!bound.socket) {
    writeLog(fmt::format("UDP probe bind failed error={}", str(bound.error.text)), "WARN");
    handleLocalTransportFailure("bind_failed");
    co_return;
  }
  socket_ = std::move(bound.socket);
  address_ = address;
  // Serves as an identity mark for comparison, so that callbacks from a socket that has since been
  // replaced are ignored.
  const DatagramSocket* socket = socket_.get();
  socket_->listen(
      [this, generation, socket](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
        onDatagram(generation, socket, data, from, fromPort);
      },
      [this, generation, socket](const SocketError& error) {
        if (!running_ || generation != startGeneration_ || socket != socket_.get()) return;
        writeLog(fmt::format("UDP probe receive failed error={}", str(error.text)), "WARN");
        handleLocalTransportFailure("receive_failed");
      });
  writeLog(fmt::format("UDP probe start host={} port={} missThreshold={} responseTimeoutMs={}", str(host_), port_,
                       missThreshold_, responseTimeout_.count()),
           "INFO");
  sendProbe(true);
  // The first probe may already have failed and dropped the socket; the restart planned for that
  // case sets up its own tick.
  if (running_ && generation == startGeneration_ && socket_) {
    tick_ = kit::processClock().every(kTick, [this] { sendProbe(false); });
  }
}

void TunnelUdpProbeClient::cancelRunningReadiness() {
  // Moved out first: the check's coroutine may resume inside the call.
  auto cancel = std::move(cancelReadiness_);
  cancelReadiness_ = nullptr;
  if (cancel) cancel();
}

void TunnelUdpProbeClient::stop() {
  cancelRunningReadiness();
  ++startGeneration_;
  running_ = false;
  stopTransport();
  resetProbeState();
  writeLog("UDP probe stop", "INFO");
}

void TunnelUdpProbeClient::stopTransport() {
  tick_.cancel();
  responseTimer_.cancel();
  fastRetry_.cancel();
  recoveryBurst_.cancel();
  recoveryBurstRemaining_ = 0;
  transportRecovery_.cancel();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  address_.reset();
  pendingProbe_.reset();
  latencyProbe_.reset();
  retiredLatencyProbe_.reset();
  recentProbes_.clear();
}

// Health becomes unknown here, not bad: with publishedHealthy_ empty, the next publishStatus()
// reports either value. probeImmediately_ makes ticks skip the interval until a reply, a full run
// of misses or data traffic clears it.
void TunnelUdpProbeClient::resetProbeState() {
  missCount_ = 0;
  publishedHealthy_.reset();
  pendingProbe_.reset();
  recentProbes_.clear();
  probeImmediately_ = true;
  sinceLastSend_.reset();
  suspectSince_.reset();
  resetLatencyReadiness();
}

void TunnelUdpProbeClient::resetLatencyReadiness() {
  latencyReady_ = false;
  if (latencyProbe_) {
    // A latency probe still under way is kept as retired, so that onDatagram() can swallow its
    // reply without publishing a number or logging an unknown datagram. Moving from an optional
    // does not empty it, hence the reset.
    retiredLatencyProbe_ = std::move(latencyProbe_);
    latencyProbe_.reset();
  }
}

kit::Duration TunnelUdpProbeClient::probeInterval() {
  // An empty publishedHealthy_ does not equal false, so unknown health goes on to the suspect
  // check. Once unhealthy is published, the slower interval applies even inside the suspect
  // window.
  if (publishedHealthy_ == false) return kStableInterval;
  if (suspectSince_) {
    if (suspectSince_->elapsedMs() < kSuspectWindowMs) return kSuspectInterval;
    suspectSince_.reset();
    writeLog("UDP probe suspect exit intervalMs=3000", "INFO");
  }
  return kStableInterval;
}

void TunnelUdpProbeClient::sendProbe(bool force) {
  if (!running_) return;
  if (!socket_ || !address_) {
    handleLocalTransportFailure("socket_unavailable");
    return;
  }
  // At most one health probe is open at a time. While it waits, a tick or a forced call sends the
  // same sequence again and opens no new one.
  if (pendingProbe_) {
    resendPendingProbe("interval");
    return;
  }
  // The interval holds back just the plain ticks. A forced call, probeImmediately_ or a miss
  // already counted sends at once.
  if (!force && !probeImmediately_ && missCount_ == 0 && sinceLastSend_) {
    const kit::Duration interval = probeInterval();
    if (sinceLastSend_->elapsedMs() < interval.count()) return;
  }
  const std::uint64_t sequence = nextSequence_++;
  YarvProbeAttempt attempt = YarvProbeAttempt::create(sequence);
  sinceLastSend_.emplace();
  pendingProbe_ = PendingProbe{sequence, {}, responseTimeout_, {}};
  // Armed once per sequence; resends do not extend it. With a 3000 ms timeout, the ticks near 1000
  // and 2000 ms resend, and the miss still falls due 3000 ms after the first send.
  armResponseTimeout(sequence, responseTimeout_);
  if (!sendBurst(attempt)) {
    if (pendingProbe_ && pendingProbe_->sequence == sequence) handleLocalTransportFailure("send_failed");
    return;
  }
  pendingProbe_->remember(std::move(attempt));
  writeConsole(fmt::format("UDP probe send sequence={} host={} port={}", sequence, str(host_), port_));
}

bool TunnelUdpProbeClient::sendBurst(const YarvProbeAttempt& attempt) {
  const SendResult result = socket_->sendTo(attempt.packet, *address_, static_cast<quint16>(port_));
  if (result.error) {
    writeLog(fmt::format("UDP probe send burst failed index=0 error={}", str(result.error->text)), "WARN");
    return false;
  }
  // A short write also counts as a failed send, since the receiver would not get a whole probe.
  return result.written == YarvProbePacket::kLength;
}

void TunnelUdpProbeClient::resendPendingProbe(const std::string& reason) {
  if (!socket_ || !address_) {
    handleLocalTransportFailure("socket_unavailable");
    return;
  }
  YarvProbeAttempt attempt = YarvProbeAttempt::create(pendingProbe_->sequence);
  if (!sendBurst(attempt)) {
    handleLocalTransportFailure("send_failed");
    return;
  }
  const std::uint64_t sequence = pendingProbe_->sequence;
  // Each resend is remembered beside the earlier packets, so a reply to any of them settles the
  // probe.
  pendingProbe_->remember(std::move(attempt));
  writeConsole(fmt::format("UDP probe resend sequence={} reason={} host={} port={}", sequence, reason, str(host_),
                           port_));
}

void TunnelUdpProbeClient::armResponseTimeout(std::uint64_t sequence, kit::Duration timeout) {
  responseTimer_ = kit::processClock().after(timeout, [this, sequence] { onResponseTimeout(sequence); });
}

void TunnelUdpProbeClient::onResponseTimeout(std::uint64_t sequence) {
  // The timer may belong to a probe that has been answered or replaced, so the sequence must still
  // match.
  if (!pendingProbe_ || pendingProbe_->sequence != sequence) return;
  const std::int64_t elapsed = pendingProbe_->firstSent.elapsedMicros();
  // A timer that fires over a second late points to a stalled loop or a suspended machine, not to
  // a lost reply. With a 3000 ms timeout, more than 4000000 microseconds leads to a transport
  // restart and no miss is counted.
  if (elapsed > (pendingProbe_->timeout.count() + 1000) * 1000) {
    writeLog(fmt::format("UDP probe timeout discarded delayed sequence={} elapsed={}", sequence,
                         formatElapsed(elapsed)),
             "WARN");
    handleLocalTransportFailure("timeout_delayed");
    return;
  }
  writeLog(fmt::format("UDP probe timeout sequence={}", sequence), "WARN");
  handleMiss();
}

void TunnelUdpProbeClient::handleMiss() {
  responseTimer_.cancel();
  resetLatencyReadiness();
  if (pendingProbe_) {
    // The timed-out probe moves to the recent list, so a late reply can still prove that the path
    // works.
    rememberRecentProbe(std::move(*pendingProbe_));
    pendingProbe_.reset();
  }
  const bool realNetwork = hasRealNetwork ? hasRealNetwork() : networkStatus().hasRealNetworkCached();
  // Without a real network a missing reply says nothing about the path, so neither the count nor
  // the published health changes.
  if (!realNetwork) {
    writeLog("UDP probe miss ignored while no real network reason=timeout", "INFO");
    return;
  }
  // Unhealthy has already been reported, so further misses neither count nor trigger fast retries;
  // the normal ticks go on looking for recovery.
  if (publishedHealthy_ == false) {
    missCount_ = 0;
    writeLog("UDP probe recovery check missed reason=timeout", "WARN");
    return;
  }
  if (missCount_ == 0 && onFailureWindowOpened) onFailureWindowOpened();
  ++missCount_;
  const bool entering = !suspectSince_;
  // Each counted miss restarts the suspect window, so it ends 30 seconds after the last one, not
  // the first.
  suspectSince_.emplace();
  if (entering) writeLog("UDP probe suspect enter intervalMs=2000 windowMs=30000", "INFO");
  writeLog(fmt::format("UDP probe miss reason=timeout missCount={} missThreshold={}", missCount_, missThreshold_),
           "WARN");
  // With a threshold of 3, misses one and two lead to a fast retry, and the third publishes
  // unhealthy and sets the count back to 0.
  if (missCount_ < missThreshold_) {
    scheduleFastRetry();
    return;
  }
  missCount_ = 0;
  recoveryBurst_.cancel();
  recoveryBurstRemaining_ = 0;
  probeImmediately_ = false;
  // Starts the interval afresh, so the first recovery check comes a full interval after the
  // failure was declared.
  sinceLastSend_.emplace();
  publishStatus(false);
}

void TunnelUdpProbeClient::scheduleFastRetry() {
  fastRetry_.cancel();
  if (!running_) return;
  // The zero delay sends from a later timer callback, after handleMiss() has returned. If
  // something else has opened a probe by then, the retry is not needed.
  fastRetry_ = kit::processClock().after(kit::Duration{0}, [this] {
    if (!running_ || pendingProbe_) return;
    writeLog("UDP probe fast retry reason=timeout", "INFO");
    sendProbe(true);
  });
}

void TunnelUdpProbeClient::onDatagram(std::uint64_t generation, const DatagramSocket* socket,
                                      const QByteArray& data, const QHostAddress& from, quint16 port) {
  if (!running_ || generation != startGeneration_ || socket != socket_.get() || !address_) return;
  // Replies count only from the probed address and port; the tolerant comparison also accepts an
  // IPv4 address in its IPv6-mapped form.
  if (port != port_ || !from.isEqual(*address_, QHostAddress::TolerantConversion)) return;

  // Latency probes are matched first and return early, so their replies never touch the miss count
  // or the published health. A reply past the timeout is used up without giving a number.
  if (latencyProbe_ && latencyProbe_->find(data)) {
    PendingProbe probe = std::move(*latencyProbe_);
    latencyProbe_.reset();
    if (probe.firstSent.elapsedMicros() <= probe.timeout.count() * 1000) publishLatency(probe, data);
    return;
  }
  if (retiredLatencyProbe_ && retiredLatencyProbe_->find(data)) {
    retiredLatencyProbe_.reset();
    return;
  }
  if (pendingProbe_ && pendingProbe_->find(data)) {
    acceptResponse(*pendingProbe_, data, false);
    return;
  }
  // Expired probes are dropped before the search, so a reply to a probe first sent more than 15
  // seconds ago cannot mark the path healthy.
  dropOldRecentProbes();
  for (const auto& recent : recentProbes_) {
    if (recent.find(data)) {
      acceptResponse(recent, data, true);
      return;
    }
  }
  writeLog("UDP probe response ignored reason=no_recent_match", "WARN");
}

// The probe is taken by value because it may come from pendingProbe_ or recentProbes_, and both
// are changed below while it is still in use.
void TunnelUdpProbeClient::acceptResponse(PendingProbe answered, const QByteArray& data, bool late) {
  if (late) {
    // With probe 12 pending, a reply to probe 10 logs a delta of 2; with none pending, the next
    // unused number stands in.
    const std::uint64_t reference = pendingProbe_ ? pendingProbe_->sequence : nextSequence_;
    writeLog(fmt::format("UDP probe late response matched sequence={} ageMs={} sequenceDelta={}", answered.sequence,
                         answered.firstSent.elapsedMs(),
                         static_cast<std::int64_t>(reference) - static_cast<std::int64_t>(answered.sequence)),
             "INFO");
  } else {
    writeConsole(fmt::format("UDP probe response matched sequence={}", answered.sequence));
  }
  // The first reply after a reset gives no latency itself but triggers a separate measurement.
  // Later replies in time publish theirs, while late ones never do.
  if (!latencyReady_) {
    latencyReady_ = true;
    scheduleLatencyProbe();
  } else if (!late) {
    publishLatency(answered, data);
  }
  responseTimer_.cancel();
  fastRetry_.cancel();
  recoveryBurst_.cancel();
  recoveryBurstRemaining_ = 0;
  // A late reply also ends the wait for the newer probe, which joins the recent list so that its
  // own reply is still recognised.
  if (late && pendingProbe_ && pendingProbe_->sequence != answered.sequence) {
    rememberRecentProbe(std::move(*pendingProbe_));
  }
  pendingProbe_.reset();
  std::erase_if(recentProbes_, [&](const PendingProbe& p) { return p.sequence == answered.sequence; });
  missCount_ = 0;
  probeImmediately_ = false;
  publishStatus(true);
}

void TunnelUdpProbeClient::dropOldRecentProbes() {
  std::erase_if(recentProbes_, [](const PendingProbe& p) { return p.firstSent.elapsedMs() > kRecentMaxAgeMs; });
}

void TunnelUdpProbeClient::rememberRecentProbe(PendingProbe probe) {
  dropOldRecentProbes();
  // A sequence appears once in the list, and its newest entry goes to the back. When a fifth probe
  // arrives, the one at the front is dropped.
  std::erase_if(recentProbes_, [&](const PendingProbe& p) { return p.sequence == probe.sequence; });
  recentProbes_.push_back(std::move(probe));
  while (recentProbes_.size() > kRecentMax) recentProbes_.erase(recentProbes_.begin());
}

void TunnelUdpProbeClient::scheduleLatencyProbe() {
  const std::uint64_t generation = startGeneration_;
  std::weak_ptr<bool> alive = alive_;
  // Posted, so the send happens after acceptResponse() has finished its changes. By then the
  // client may be gone, stopped or reset, so each condition is tested again, alive first.
  kit::post([this, alive, generation] {
    if (alive.expired() || !running_ || generation != startGeneration_ || !latencyReady_ || !socket_ || !address_)
      return;
    const std::uint64_t sequence = nextSequence_++;
    PendingProbe probe{sequence, {}, responseTimeout_, {}};
    if (latencyProbe_) {
      retiredLatencyProbe_ = std::move(latencyProbe_);
      latencyProbe_.reset();
    }
    YarvProbeAttempt attempt = YarvProbeAttempt::create(sequence);
    // A failed send just means no latency figure this time; it is not counted as a miss.
    if (!sendBurst(attempt)) return;
    probe.remember(std::move(attempt));
    latencyProbe_ = std::move(probe);
  });
}

void TunnelUdpProbeClient::publishLatency(const PendingProbe& probe, const QByteArray& data) {
  const YarvProbeAttempt* attempt = probe.find(data);
  if (!attempt || !onLatency) return;
  // Measured from the packet that was answered, not from the first send, so resends do not inflate
  // it. 12001 microseconds are reported as 13 ms.
  onLatency(ceilMs(attempt->sentAt.elapsedMicros()));
}

void TunnelUdpProbeClient::publishStatus(bool healthy) {
  // Only changes are reported; the value is stored before the callback, so a call made from inside
  // it sees the new state.
  if (publishedHealthy_ == healthy) return;
  publishedHealthy_ = healthy;
  if (onHealthChanged) onHealthChanged(healthy);
}

void TunnelUdpProbeClient::startRecoveryProbeBurst(const std::string& reason) {
  recoveryBurst_.cancel();
  recoveryBurstRemaining_ = 0;
  if (!running_) return;
  recoveryBurstRemaining_ = kBurstAttempts;
  recoveryBurstReason_ = reason;
  writeLog(fmt::format("UDP probe recovery burst start reason={} attempts={} interval={}ms", reason, kBurstAttempts,
                       kBurstInterval.count()),
           "INFO");
  // Nothing is sent at once: the two attempts come 3000 and 6000 ms after the call. An accepted
  // reply cancels what is left.
  recoveryBurst_ = kit::processClock().every(kBurstInterval, [this] {
    if (running_ && recoveryBurstRemaining_ > 0) {
      --recoveryBurstRemaining_;
      writeLog(fmt::format("UDP probe recovery burst tick reason={} remaining={}", recoveryBurstReason_,
                           recoveryBurstRemaining_),
               "INFO");
      if (pendingProbe_) {
        resendPendingProbe(recoveryBurstReason_);
      } else {
        sendProbe(true);
      }
    }
    if (recoveryBurstRemaining_ <= 0 || !running_) {
      recoveryBurstRemaining_ = 0;
      recoveryBurst_.cancel();
    }
  });
}

// Forgets open probes and counted misses but keeps publishedHealthy_ and the suspect window, so
// the caller decides what to publish.
void TunnelUdpProbeClient::resetFailureWindow() {
  responseTimer_.cancel();
  fastRetry_.cancel();
  recoveryBurst_.cancel();
  recoveryBurstRemaining_ = 0;
  pendingProbe_.reset();
  recentProbes_.clear();
  missCount_ = 0;
  resetLatencyReadiness();
}

void TunnelUdpProbeClient::confirmDataPlaneTraffic() {
  if (!running_) return;
  writeLog("UDP probe failure vetoed by data traffic reason=sshRxProgress", "INFO");
  resetFailureWindow();
  probeImmediately_ = false;
  // Received data proves the path as well as a probe reply would, so it can also end an unhealthy
  // state.
  publishStatus(true);
}

void TunnelUdpProbeClient::handleLocalTransportFailure(const std::string& reason) {
  if (!running_) return;
  writeLog(fmt::format("UDP local transport failure ignored reason={}", reason), "WARN");
  tick_.cancel();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  address_.reset();
  resetFailureWindow();
  // A restart already planned stays as it is, so repeated failures cannot keep pushing it back.
  if (transportRecovery_.isActive()) return;
  const QString host = host_;
  const int port = port_;
  const int threshold = missThreshold_;
  transportRecovery_ = kit::processClock().after(kTransportRecovery, [this, host, port, threshold, reason] {
    transportRecovery_.detach();
    // A restart planned for another host or port must not replace the current target.
    if (!running_ || host != host_ || port != port_) return;
    writeLog(fmt::format("UDP transport recovery start reason={}", reason), "INFO");
    auto restart = start(host, threshold, port);
    Q_UNUSED(restart);
  });
}

// ---- readiness check ----

struct TunnelUdpProbeClient::Readiness {
  kit::Completer<bool> completion;
  std::unique_ptr<DatagramSocket> socket;
  kit::Timer limit;
  kit::Timer periodic;
  PendingProbe probe;
  ProbeStopwatch began;
  int sent = 0;
  std::function<void()> onComplete;

  void complete(bool value) {
    // The time limit, a cancel, a reply and a send error can all end the check; the first one sets
    // the answer and later calls do nothing.
    if (completion.isCompleted()) return;
    periodic.cancel();
    limit.cancel();
    // Timers and socket are shut down before the waiter is woken, so no callback of this check
    // runs after its answer is out.
    if (socket) socket->close();
    auto hook = std::move(onComplete);
    onComplete = nullptr;
    auto settle = completion;  // the waiting coroutine may drop this check
    settle.complete(value);
    if (hook) hook();
  }
};

kit::Task<bool> TunnelUdpProbeClient::probeOnce(QString host, int port) { return runReadiness(this, host, port); }

kit::Task<bool> TunnelUdpProbeClient::runReadiness(TunnelUdpProbeClient* self, QString host, int port) {
  host = host.trimmed();
  if (host.isEmpty() || port < 1 || port > 65535) {
    self->writeLog(fmt::format("UDP probe readiness ignored invalid arguments host={} port={} timeout={} "
                               "retryInterval={} packetCount={}",
                               str(host), port, formatElapsed(kReadinessLimit.count() * 1000),
                               formatElapsed(kReadinessRetry.count() * 1000), kReadinessPackets),
                   "WARN");
    co_return false;
  }
  // One check runs at a time per client; an older one still waiting ends with false.
  self->cancelRunningReadiness();
  const std::uint64_t id = ++self->readinessId_;
  auto check = std::make_shared<Readiness>();
  // All packets of the check carry this one sequence, taken from the client's counter so that it
  // cannot equal that of a health or latency probe.
  check->probe = PendingProbe{self->nextSequence_++, {}, kReadinessLimit, {}};
  self->cancelReadiness_ = [check] {
    auto keep = check;
    keep->complete(false);
  };
  // The limit starts before the lookup, so a slow lookup uses up the same 3000 ms: if it takes
  // 1500 ms, packets go out near 1500 and 2500 ms and the third never does. The weak pointer keeps
  // the timer from holding a finished check alive.
  check->limit = kit::processClock().after(kReadinessLimit, [weak = std::weak_ptr<Readiness>(check)] {
    if (auto keep = weak.lock()) keep->complete(false);
  });
  std::weak_ptr<bool> alive = self->alive_;

  kit::Completer<ResolveResult> resolving;
  self->transport_->resolve(host, [resolving](ResolveResult result) mutable {
    if (!resolving.isCompleted()) resolving.complete(std::move(result));
  });
  // A check completed first (time limit, cancel) counts as an empty lookup.
  check->onComplete = [resolving]() mutable {
    if (!resolving.isCompleted()) resolving.complete(ResolveResult{});
  };
  auto resolved = resolving.future();
  ResolveResult result = co_await resolved;
  // The flag itself is read as well, because the destructor can resume this coroutine while alive_
  // still exists.
  if (auto a = alive.lock(); !a || !*a) co_return false;

  if (!result.addresses.empty() && !check->completion.isCompleted()) {
    const QHostAddress address = result.addresses.front();
    BindResult bound = self->transport_->bind(address.protocol() == QAbstractSocket::IPv6Protocol
                                                  ? QAbstractSocket::IPv6Protocol
                                                  : QAbstractSocket::IPv4Protocol);
    if (!bound.socket) {
      self->writeLog(fmt::format("UDP probe readiness failed error={}", str(bound.error.text)), "WARN");
    } else if (check->completion.isCompleted()) {
      bound.socket->close();
    } else {
      check->socket = std::move(bound.socket);
      const std::uint64_t sequence = check->probe.sequence;
      std::weak_ptr<Readiness> weak = check;
      check->socket->listen(
          [self, weak, address, port, sequence](const QByteArray& data, const QHostAddress& from, quint16 fromPort) {
            auto c = weak.lock();
            if (!c || c->completion.isCompleted()) return;
            // After a stall, a queued reply may be delivered before the limit timer fires; the
            // stopwatch still turns it down.
            if (c->began.elapsedMs() > kReadinessLimit.count()) {
              c->complete(false);
              return;
            }
            if (fromPort != port || !from.isEqual(address, QHostAddress::TolerantConversion)) return;
            // The probe remembers each packet sent whole, so a reply to the first one counts even
            // after the second has gone out.
            if (!c->probe.find(data)) return;
            self->writeLog(fmt::format("UDP probe readiness response matched sequence={}", sequence), "INFO");
            c->complete(true);
          },
          [self, weak](const SocketError& error) {
            auto c = weak.lock();
            if (!c || c->completion.isCompleted()) return;
            self->writeLog(fmt::format("UDP probe readiness receive failed error={}", str(error.text)), "WARN");
            c->complete(false);
          });
      auto sendPacket = [self, weak, address, port, host, sequence] {
        auto c = weak.lock();
        if (!c) return;
        if (c->completion.isCompleted() || c->began.elapsedMs() >= kReadinessLimit.count() ||
            c->sent >= kReadinessPackets) {
          c->periodic.cancel();
          return;
        }
        // Counted before sending, so a failed send uses up one of the three tries.
        const int n = ++c->sent;
        YarvProbeAttempt attempt = YarvProbeAttempt::create(sequence);
        const SendResult sent = c->socket->sendTo(attempt.packet, address, static_cast<quint16>(port));
        if (sent.error) {
          self->writeLog(fmt::format("UDP probe readiness send failed sequence={} packet={}/{} error={}", sequence, n,
                                     kReadinessPackets, str(sent.error->text)),
                         "WARN");
          if (n == kReadinessPackets) c->complete(false);
          return;
        }
        const bool whole = sent.written == YarvProbePacket::kLength;
        if (whole) c->probe.remember(std::move(attempt));
        self->writeLog(fmt::format("UDP probe readiness send sequence={} packet={}/{} host={} port={}", sequence, n,
                                   kReadinessPackets, str(host), port),
                       whole ? "INFO" : "WARN");
        if (!whole && n == kReadinessPackets) c->complete(false);
        if (n == kReadinessPackets) c->periodic.cancel();
      };
      sendPacket();
      // The first packet goes out at once and the others at 1000 ms steps, unless the first send
      // has already settled the check.
      if (!check->completion.isCompleted() && check->sent < kReadinessPackets) {
        check->periodic = kit::processClock().every(kReadinessRetry, sendPacket);
      }
    }
  }
  if (result.error) {
    self->writeLog(fmt::format("UDP probe readiness failed error={}", str(*result.error)), "WARN");
  }
  // Without a socket, after a failed or empty lookup or a failed bind, nothing could complete the
  // check before its limit, so the wait is skipped.
  if (check->socket || check->completion.isCompleted()) {
    auto done = check->completion.future();
    co_await done;
  }
  // Does nothing if there is an answer already; otherwise it sets false, so the value read next is
  // present on each path.
  check->complete(false);
  const bool answer = *check->completion.state()->value;
  // A newer check may have stored its own cancel function by now, and the id keeps this one from
  // erasing it.
  if (auto a = alive.lock(); a && *a && self->readinessId_ == id) self->cancelReadiness_ = nullptr;
  co_return answer;
}

}  // namespace connection
