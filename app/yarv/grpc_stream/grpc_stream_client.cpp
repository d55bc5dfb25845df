/*
 * Runs openings and disposals of the control stream one at a time through a chain of futures, and
 * turns the stream's callbacks into calls on the VPN service, the port health reporter and the
 * waiting connect. An opening passes through enqueue and runTurn to open, which hands the stream
 * startStream as its way to build a request. Messages then reach handleData, failures handleError
 * and ends handleDone, and these three share the Setup of their opening. hiddenReconnectPending_
 * ties a quiet reconnect to the first message after it, which is then announced as the recovery.
 * Nothing here takes a lock, so calls, callbacks and resumed coroutines must not run in parallel.
 */
#include "app/yarv/grpc_stream/grpc_stream_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/kit/require.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/net/errors/grpc_error_message.h"
#include "app/yarv/grpc_stream/grpc_stream_transport.h"
#include "app/yarv/grpc_stream/port_health_reporter.h"
#include "platform/stack_trace/stack_trace.h"

namespace yarv {

namespace {

constexpr const char* kTag = "grpc.client.stream";
const QString kMfaNeeded = QStringLiteral("shared.auth.mfa.needed");

const char* flag(bool value) { return value ? "true" : "false"; }

// The failure as the call layer sees it; other failures by their text.
neterrors::CallFailure callFailureOf(const std::exception_ptr& error) {
  // Rethrowing is how the concrete type is recovered from the pointer. A null pointer skips the
  // rethrow, since rethrowing null is undefined, and falls through to the text form below.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const StreamCallError& e) {
    return e.failure();
  } catch (...) {
  }
  return neterrors::CallFailure::other(QString::fromStdString(describeStreamError(error)));
}

}  // namespace

// What the handlers of one opening share: its callbacks and its setup wait.
struct GrpcStreamClient::Setup {
  DataCallback onData;
  ErrorCallback onError;
  // Empty when the opening was given no wait, and again once finish has run; handleError and
  // handleDone read its presence as "during setup".
  std::optional<SetupCompleter> completer;

  // The time-out and endSetupWaits complete the same wait through their own copies, so holding a
  // completer does not prove that it is still pending.
  bool waiting() const { return completer && !completer->isCompleted(); }
  // Completes the wait, once, and drops it.
  bool finish(ControlStreamMessage message) {
    if (!waiting()) return false;
    // Taken out and cleared before completing: completing can resume the waiting connect, and
    // whatever that calls must already find no wait here.
    auto completer = std::move(*this->completer);
    this->completer.reset();
    completer.complete(std::move(message));
    return true;
  }
};

GrpcStreamClient::GrpcStreamClient(GrpcStreamClientDeps deps) : deps_(std::move(deps)) {
  // Checked up front because open writes to the tunnel model without testing it; the function
  // members of the dependencies are tested where they are used.
  kit::requireCollaborator(deps_.virtualNetwork != nullptr, "GrpcStreamClient", "tunnel model");
  // The queue starts with a turn that is already over, so the first operation has nothing to wait
  // for.
  kit::Completer<void> idle;
  idle.complete();
  tail_ = idle.future();
}

GrpcStreamClient::~GrpcStreamClient() { *alive_ = false; }

// ---- port health

PortHealthReporter& GrpcStreamClient::portHealthReporter() {
  // Built on first use and then kept. The host's callbacks look up the stream and the VPN service
  // at each call, so they follow a stream that was replaced after the reporter was made.
  if (reporter_) return *reporter_;
  PortHealthHost host = deps_.portHealthHost ? deps_.portHealthHost() : PortHealthHost{};
  // This and the other plain assignments below replace whatever the application put there; the
  // node entries and the log are filled in only where it left them unset.
  host.networkId = [this] { return stream_ ? stream_->identity().networkId : std::string(); };
  host.selectedServerId = [this] { return selectedServerId(); };
  host.accessToken = [this] { return deps_.accessToken ? deps_.accessToken() : std::string(); };
  if (!host.nodeProbeEntries) host.nodeProbeEntries = deps_.nodeProbeEntries;
  host.hasConnectionUnhealthyState = [this] { return hasConnectionUnhealthyState(); };
  host.tunnelRxBytes = [this] {
    auto service = vpnService();
    return service ? service->tunnelRxBytes() : 0.0;
  };
  host.prepareUnhealthyPortReport = [this]() -> kit::Task<bool> {
    auto service = vpnService();
    // Without a VPN service the preparation counts as refused.
    if (!service) co_return false;
    co_return co_await service->prepareUnhealthyPortReport();
  };
  host.handleUnhealthyPortReported = [this]() -> kit::Task<void> {
    if (auto service = vpnService()) co_await service->handleUnhealthyPortReported();
  };
  host.cancelUnhealthyPortReport = [this](bool resume) {
    if (auto service = vpnService()) service->cancelUnhealthyPortReport(resume);
  };
  host.requestHiddenReconnect = [this] { return requestGrpcStreamReconnectBurstNow(); };
  if (!host.log.line) host.log = deps_.log;
  // Read before the host is moved from. A null transport selects the constructor that takes the
  // host alone.
  connection::DatagramTransport* transport = host.transport;
  reporter_ = transport ? std::make_unique<PortHealthReporter>(std::move(host), *transport)
                        : std::make_unique<PortHealthReporter>(std::move(host));
  return *reporter_;
}

void GrpcStreamClient::resetPortHealthObservation(const std::string& reason) {
  portHealthReporter().resetObservationWindow(reason);
}
void GrpcStreamClient::pausePortHealthReporting(bool preserveUnhealthy, const std::string& reason, bool keepProbe) {
  deps_.log.info(fmt::format("pause Windows port health reporting reason={} preserveUnhealthy={} keepProbe={}", reason,
                             flag(preserveUnhealthy), flag(keepProbe)),
                 "vpn.port");
  // Unlike the reset and record calls, a pause does not create the reporter: where there is none,
  // nothing is running to be stopped.
  if (reporter_) reporter_->stop(keepProbe, preserveUnhealthy);
}
void GrpcStreamClient::beginPortHealthConfigGeneration(const std::string& reason) {
  portHealthReporter().beginBackendConfigGeneration(reason);
}
void GrpcStreamClient::recordSshSessionEstablished() { portHealthReporter().recordSshSessionEstablished(); }
void GrpcStreamClient::recordSshEndpointFailure(const std::string& reason) {
  portHealthReporter().recordSshEndpointFailure(reason);
}
std::optional<bool> GrpcStreamClient::isPortProbeHealthy() const {
  return reporter_ ? reporter_->probeHealthy() : std::nullopt;
}
bool GrpcStreamClient::isUdpProbeUnhealthy() const {
  const std::optional<bool> verdict = isPortProbeHealthy();
  // No verdict and a healthy verdict both give false; only an explicit false from the probe gives
  // true.
  return verdict.has_value() && !*verdict;
}

// ---- lifecycle queue

kit::SharedFuture<void> GrpcStreamClient::enqueue(std::string label, std::function<kit::Task<void>()> operation) {
  // Two completers, because the caller must learn of a failure while the next turn must only learn
  // that this one is over. tail_ is replaced before the turn starts, so calls A, B, C chain up: B
  // waits for A's turnDone and C for B's. An operation must not await another enqueued one, which
  // would be waiting for that operation's own turn to end.
  kit::Completer<void> caller;
  kit::Completer<void> turnDone;
  auto previous = tail_;
  tail_ = turnDone.future();
  auto driver = runTurn(this, previous, turnDone, caller, std::move(label), std::move(operation));
  return caller.future();
}

// Everything but self is taken by value, so that it lives in the coroutine's frame across the
// suspensions, long after enqueue has returned.
kit::Task<void> GrpcStreamClient::runTurn(GrpcStreamClient* self, kit::SharedFuture<void> previous,
                                          kit::Completer<void> turnDone, kit::Completer<void> caller,
                                          std::string label, std::function<kit::Task<void>()> operation) {
  // This future carries no failure, whatever the previous operation did, so waiting for it needs
  // no error handling.
  co_await previous;
  std::exception_ptr failure;
  try {
    co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->deps_.log.error(fmt::format("stream lifecycle failed label={} error={} stack={}", label,
                                      describeStreamError(failure), platform::currentStackTrace()),
                          kTag);
    caller.fail(failure);
  } else {
    caller.complete();
  }
  // Reached after success and failure alike. If a failed operation skipped it, each later opening
  // and disposal would wait forever.
  turnDone.complete();
}

// ---- opening and disposing

kit::Task<void> GrpcStreamClient::initClientNodeOnlineStream(std::string wgPublicKey, std::string networkId,
                                                             std::string userGroup, std::string serviceNodeId,
                                                             bool autoSelect, DataCallback onData,
                                                             ErrorCallback onError,
                                                             std::optional<SetupCompleter> setupCompleter) {
  // Shared, because the stream's handlers go on using it after this opening has returned.
  auto setup = std::make_shared<Setup>();
  setup->onData = std::move(onData);
  setup->onError = std::move(onError);
  setup->completer = std::move(setupCompleter);
  StreamIdentity identity{std::move(networkId), std::move(serviceNodeId), std::move(userGroup),
                          std::move(wgPublicKey), autoSelect};
  auto done = enqueue("initClientNodeOnlineStream",
                      [this, identity, setup] { return open(identity, setup); });
  co_await done;
}

kit::Task<void> GrpcStreamClient::open(StreamIdentity identity, std::shared_ptr<Setup> setup) {
  // The connection snapshot is kept under this group once the configuration arrives.
  deps_.virtualNetwork->userGroup = identity.userGroup;
  // A wrapper stays bound to the identity its request builder captured, so another identity needs
  // another wrapper. The SSH session key is not part of the identity and is compared on its own.
  const bool keep = stream_ && stream_->identity() == identity && streamSshPublicKey_ == sshSessionPublicKey_;
  if (!keep) {
    // The old stream is stopped before its successor is made, so that the two do not overlap.
    if (auto old = stream_) {
      co_await old->stop();
    }
    // Remembers the key this wrapper was made under, for the comparison at the next opening.
    streamSshPublicKey_ = sshSessionPublicKey_;
    stream_ = ControlStream::make(
        identity,
        [this]() -> kit::Task<ControlStream::ChannelPtr> {
          // Reported as a failed connect by exception, because a connect without a channel has no
          // empty answer to give.
          if (!deps_.newChannel) throw std::runtime_error("no manager channel");
          std::shared_ptr<grpc::Channel> channel = co_await deps_.newChannel();
          co_return std::make_shared<GrpcStreamChannel>(std::move(channel));
        },
        [this, identity](ControlStream::ChannelPtr channel) { return startStream(identity, std::move(channel)); },
        setup->onData, setup->onError, deps_.log);
  }
  // Weak, so that the stored handlers do not themselves keep alive_ going. Once the client's
  // members are destroyed lock() yields null, and a handler called late leaves this untouched.
  std::weak_ptr<bool> alive = alive_;
  // Made anew for each opening, even on a kept wrapper, because they carry this opening's Setup.
  ControlStream::Callbacks callbacks;
  // A bare connect announces nothing; after a hidden reconnect it is the first message that does,
  // in handleData.
  callbacks.onConnected = [] {};
  callbacks.onData = [this, alive, setup](const ControlStreamMessage& message) {
    if (alive.lock()) handleData(setup, message);
  };
  callbacks.onDisconnected = [this, alive, setup]() -> kit::Task<void> {
    if (alive.lock()) co_await handleDone(setup);
  };
  callbacks.onError = [this, alive, setup](std::exception_ptr error, std::string stack) -> kit::Task<void> {
    if (alive.lock()) co_await handleError(setup, error, stack);
  };
  callbacks.onReconnecting = [this, alive](std::exception_ptr error) {
    if (alive.lock()) streamOutage(error);
  };
  callbacks.onRecovered = [this, alive] {
    if (alive.lock()) streamRecovered();
  };
  // The local copy keeps the stream alive while start is suspended, whatever happens to stream_
  // meanwhile.
  auto stream = stream_;
  co_await stream->start(std::move(callbacks));
}

kit::Task<ControlStream::StreamPtr> GrpcStreamClient::startStream(StreamIdentity identity,
                                                                 ControlStream::ChannelPtr channel) {
  ControlStreamRequest request;
  // Read at the moment the request is built, so a reconnect after a token refresh carries the new
  // token.
  request.set_accesstoken(deps_.accessToken ? deps_.accessToken() : std::string());
  request.set_networkid(identity.networkId);
  // A node is named only for a fixed choice: with autoSelect true and serviceNodeId "n1" the field
  // stays unset.
  const bool attachNode = !identity.autoSelect && !identity.serviceNodeId.empty();
  if (attachNode) request.set_servicenodeid(identity.serviceNodeId);
  request.set_wgpublickey(identity.wgPublicKey);
  // Outside an SSH session the WireGuard key fills this field too, so it is not left empty while
  // there is a WireGuard key.
  request.set_sshpublickey(sshSessionPublicKey_.empty() ? identity.wgPublicKey : sshSessionPublicKey_);
  if (!identity.userGroup.empty()) request.set_usergroup(identity.userGroup);
  std::vector<ProbeInfo> probes;
  if (deps_.nodeProbeEntries) probes = deps_.nodeProbeEntries(identity.networkId);
  // Taking hands the port entries over, so they travel with this request and a later reconnect
  // sends only what has been swept since.
  if (deps_.takePortProbeEntries) {
    auto ports = deps_.takePortProbeEntries(identity.networkId);
    probes.insert(probes.end(), ports.begin(), ports.end());
  }
  int nodeEntries = 0;
  int portEntries = 0;
  for (auto& probe : probes) {
    // Counted before the entry is moved away, and for the log only, as all entries are sent alike.
    // Port 0 marks a node entry, so ports 0, 0 and 443 count as two node entries and one port
    // entry.
    if (probe.port() != 0) {
      ++portEntries;
    } else {
      ++nodeEntries;
    }
    *request.add_probeinfo() = std::move(probe);
  }
  deps_.log.info(fmt::format("clientConnectTunnel build autoSelect={} attachServiceNodeId={} probeNodeEntries={} "
                             "probePortEntries={}",
                             flag(identity.autoSelect), flag(attachNode), nodeEntries, portEntries),
                 kTag);
  co_return startClientConnectTunnel(std::move(channel), std::move(request));
}

kit::Task<void> GrpcStreamClient::disposeStream() {
  // Queued like an opening, so a disposal asked for during one runs after it and stops the stream
  // it made.
  auto done = enqueue("disposeStream", [this] { return dispose(); });
  co_await done;
}

kit::Task<void> GrpcStreamClient::dispose() {
  // Cleared so that the first message of a later stream is not taken for the recovery of this one.
  hiddenReconnectPending_ = false;
  if (reporter_) reporter_->stop();
  deps_.log.info(fmt::format("disposeStream begin hasResilient={}", flag(stream_ != nullptr)), kTag);
  std::exception_ptr failure;
  try {
    if (auto stream = stream_) {
      co_await stream->stop();
    }
    stream_.reset();
    deps_.log.info("grpc stream stopped", kTag);
  } catch (...) {
    // Logged below and not passed on, so that callers can continue: handleError still presents the
    // MFA gate after a disposal that failed.
    failure = std::current_exception();
  }
  if (failure) deps_.log.error("disposeStream error: " + describeStreamError(failure), kTag);
}

// ---- stream handlers

void GrpcStreamClient::handleData(const std::shared_ptr<Setup>& setup, const ControlStreamMessage& message) {
  // The flag is cleared before the announcement, so one hidden reconnect yields one recovery,
  // whatever kind of message comes first.
  if (hiddenReconnectPending_) {
    hiddenReconnectPending_ = false;
    streamRecovered();
  }
  if (message.action() == ControlStreamMessage::ACTION_DISCONNECT) {
    // Ends a pending wait with an empty message, which the fetch treats as no configuration. The
    // disconnect itself still goes on to onData.
    setup->finish(ControlStreamMessage());
  } else if (message.action() == ControlStreamMessage::ACTION_CONNECT && message.has_onlineconfig()) {
    // The first configuration goes to the waiting connect alone. With no wait pending finish
    // returns false and the message is delivered, so of two configurations during a setup the
    // first completes it and the second reaches onData.
    if (setup->finish(message)) {
      deps_.log.info("ResilientGrpcStream setup completed by online config");
      return;
    }
    deps_.log.info("ResilientGrpcStream online config callback dispatched");
  }
  if (setup->onData) setup->onData(message);
}

kit::Task<void> GrpcStreamClient::handleError(std::shared_ptr<Setup> setup, std::exception_ptr error,
                                              std::string stack) {
  // The checks below run in a fixed order: an MFA demand first, then a token refresh, then the
  // stored token. An MFA demand must not reach the refresh, whose success would reconnect the
  // stream.
  const neterrors::CallFailure failure = callFailureOf(error);
  const std::optional<QString> code =
      failure.isGrpc() ? neterrors::GrpcErrorMessage::getErrorCode(failure) : std::nullopt;
  const std::string text = describeStreamError(error);
  // The only place the stream's failure is named: a refused certificate or login would otherwise
  // show as an endless reconnect with no cause in the log.
  deps_.log.warning(fmt::format("onError error={} code={} stack={}", text,
                                code ? code->toStdString() : std::string("none"), stack),
                    kTag);
  std::string lower = text;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold in UTF-8 text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

  // The text is searched as well, for failures that yield no code. The constant is all lower case
  // and so can match the lowered copy; an absent code compares unequal.
  if (code == kMfaNeeded || lower.find(kMfaNeeded.toStdString()) != std::string::npos) {
    // No reconnect can pass the gate: not even the one the stream armed just now.
    if (auto stream = stream_) stream->cancelReconnect();
    deps_.log.info("onError -> mfa needed, user disconnect + present MFA gate", kTag);
    std::exception_ptr disconnectFailure;
    try {
      // The disconnect queues behind the connect that waits for this stream's set-up:
      // once it has marked the user's stop, that wait ends here, not at its time-out.
      std::optional<kit::Task<void>> disconnecting;
      if (deps_.userDisconnect) disconnecting.emplace(deps_.userDisconnect());
      // The connect that waits resumes with an empty message and gives up without a configuration.
      endSetupWaits();
      if (disconnecting) co_await std::move(*disconnecting);
    } catch (...) {
      disconnectFailure = std::current_exception();
    }
    if (disconnectFailure) {
      deps_.log.error("mfa userDisconnect failed: " + describeStreamError(disconnectFailure), kTag);
    }
    // Runs even when the disconnect failed, so the gate is not shown over a stream that nobody
    // tried to stop.
    co_await disposeStream();
    if (deps_.presentMfaGate) co_await deps_.presentMfaGate(kMfaNeeded);
    co_return;
  }

  bool refreshed = false;
  if (deps_.refreshToken) refreshed = co_await deps_.refreshToken(failure);
  deps_.log.info(fmt::format("onError tokenRefresh refreshed={}", flag(refreshed)), kTag);
  if (refreshed) {
    // Fetched only after the refresh, which may have taken a while: the stream can have recovered,
    // been replaced or been disposed of in the meantime. Reconnecting one that is no longer in an
    // outage would break a working connection.
    auto stream = stream_;
    if (!stream || !stream->isOutageNotified()) {
      deps_.log.info("onError skip reconnect: stream already recovered or stopped", kTag);
      co_return;
    }
    deps_.log.info("onError -> reconnectNow (after token refresh)", kTag);
    co_await stream->reconnectNow();
    co_return;
  }

  const std::string token = deps_.accessToken ? deps_.accessToken() : std::string();
  // With a token still stored, the stream is kept and only the connect that is setting it up is
  // told.
  if (!token.empty()) {
    // An opening without a completer, or whose wait finish has already ended, does not get the
    // error from here.
    if (setup->onError && setup->completer) {
      deps_.log.warning("onError -> errorBack (during setup)", kTag);
      co_await setup->onError(error, stack);
    }
    // Ends the connect now instead of at its time-out. The wait is tested again because onError
    // was awaited just before and may have outlasted it.
    if (text.find("time restrictions") != std::string::npos && setup->waiting()) {
      deps_.log.info("onError complete setupCompleter (time restrictions)", kTag);
      setup->finish(ControlStreamMessage());
    }
    co_return;
  }
  deps_.log.info("onError -> disposeStream (token empty)", kTag);
  // A further connect would send an empty access token, so the stream is given up.
  co_await disposeStream();
}

kit::Task<void> GrpcStreamClient::handleDone(std::shared_ptr<Setup> setup) {
  if (setup->onError && setup->completer) {
    deps_.log.warning("onError -> errorBack (during setup)", kTag);
    // An end of the stream brings no error of its own, so the callback gets an exception with an
    // empty text. After the setup an end is not reported from here.
    co_await setup->onError(std::make_exception_ptr(std::runtime_error("")), platform::currentStackTrace());
  }
}

void GrpcStreamClient::endSetupWaits() {
  // Completing one resumes its connect, which may change the list.
  std::vector<SetupCompleter> waits;
  for (const auto& [id, wait] : setupWaits_) waits.push_back(wait);
  for (auto& wait : waits) {
    // Tested one by one, since resuming one connect may have completed another of the copied
    // waits.
    if (!wait.isCompleted()) wait.complete(ControlStreamMessage());
  }
}

void GrpcStreamClient::streamOutage(std::exception_ptr error) {
  // This outage is announced, so its end comes through onRecovered; a flag left set would make the
  // next message announce a recovery as well.
  hiddenReconnectPending_ = false;
  // No reports while the stream is down, but the probe goes on: the outage's
  // re-check reads its verdict to tell whether the tunnel itself is dead.
  if (reporter_) reporter_->stop(/*keepProbe=*/true, /*preserveUnhealthy=*/true);
  if (auto service = vpnService()) service->onGrpcStreamReconnecting(describeStreamError(error));
}

void GrpcStreamClient::streamRecovered() {
  if (auto service = vpnService()) service->onGrpcStreamRecovered();
}

// ---- hidden reconnect

kit::Task<void> GrpcStreamClient::requestGrpcStreamReconnectNow() {
  auto stream = stream_;
  // A recent message shows that the stream works, so the request is dropped; this also absorbs
  // requests that follow each other closely.
  if (!stream || stream->hasRecentMessage()) co_return;
  // Set before the reconnect starts, because the first message can arrive while it is still being
  // awaited.
  hiddenReconnectPending_ = true;
  // No report while the stream reopens unseen: the VPN service, told of no
  // outage, would not refuse one. The next observation window resumes reporting.
  pausePortHealthReporting(hasConnectionUnhealthyState(), "hiddenGrpcReconnect", /*keepProbe=*/true);
  // Unannounced, so that streamOutage does not run and clear the flag set above.
  co_await stream->reconnectNow({.notifyReconnecting = false, .resetBackoff = false});
}

// Makes a single request and relies on the checks there; nothing is repeated here.
kit::Task<void> GrpcStreamClient::requestGrpcStreamReconnectBurstNow() { co_await requestGrpcStreamReconnectNow(); }

std::string GrpcStreamClient::selectedServerId() const {
  const std::string configured = deps_.onlineConfigNodeId ? deps_.onlineConfigNodeId() : std::string();
  // The configuration's node wins over the one the stream was opened with. A configured "Auto" and
  // a stream for "n7" give "n7"; an empty configuration and a stream for "Auto" give "".
  if (!configured.empty() && configured != "Auto") return configured;
  if (!stream_ || stream_->identity().serviceNodeId == "Auto") return {};
  return stream_->identity().serviceNodeId;
}

bool GrpcStreamClient::hasConnectionUnhealthyState() const {
  auto service = vpnService();
  return service && service->hasConnectionUnhealthyState();
}

std::shared_ptr<connection::VpnService> GrpcStreamClient::vpnService() const {
  // Asked for at each use and not stored, so a service that appears or goes away later is noticed.
  // The result can be null, and each caller tests it.
  return deps_.vpnService ? deps_.vpnService() : nullptr;
}

}  // namespace yarv
