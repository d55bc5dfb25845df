/*
 * Brings up one verified channel to the manager and replaces it as a whole. Joins and reconnects
 * both go through connectApplyingTlsStrategy(), which decides whether TLS must be detected, and
 * then init(), which resolves dial addresses, connects, pings and only then adopts the channel and
 * stub. Each operation carries the operationGeneration_ it started with and compares it after its
 * awaits, so it can tell when cancelReconnect() has overtaken it. Stage failures travel as
 * ConnectFailure values, or as StageError out of TLS detection, and init() turns them into a log
 * entry and connectionError.
 */
#include "app/shared/net/grpc_client/grpc_client.h"

#include "app/kit/timeout.h"
#include "app/shared/net/grpc_client/channel_calls.h"
#include "app/shared/net/grpc_client/grpc_log.h"
#include "app/shared/net/grpc_client/manager_address.h"
#include "app/shared/net/grpc_client/stage_timeout.h"

#include <grpcpp/client_context.h>

namespace orbelan::net {
namespace {

using namespace std::chrono_literals;
using Event = app::LogEventName;
using Kind = app::LogEventErrorKind;
using R = GrpcInitErrorType;

std::string flag(bool value) { return value ? "true" : "false"; }

// Events tell only a timeout apart; the finer failure kind goes to the text log through
// logFailure().
Kind eventKind(const ConnectFailure& failure) {
  return failure.kind == ConnectFailureKind::timeout ? Kind::timeout : Kind::unknown;
}

// Settles `first` with the body's outcome, then lets the cancel waiter go.
kit::Task<void> settleReconnect(kit::Task<std::optional<std::string>> body,
                                kit::Completer<std::optional<std::string>> first, kit::Completer<void> cancel) {
  std::optional<std::string> outcome = co_await body;
  // The body's outcome has to go in before cancel completes. The other way round,
  // releaseOnCancel() could wake and settle `first` with nothing ahead of it.
  first.complete(std::move(outcome));
  cancel.complete();
}

// Lets invalidatePendingApiRequests() free the caller that started a reconnect before the body
// ends; that caller then gets nothing, the same as on a normal end.
kit::Task<void> releaseOnCancel(kit::Completer<void> cancel, kit::Completer<std::optional<std::string>> first) {
  auto cancelled = cancel.future();
  co_await cancelled;
  first.complete(std::nullopt);
}

}  // namespace

GrpcClient::GrpcClient(GrpcClientServices services) : services_(std::move(services)) {}

// ---- Joining ---------------------------------------------------------------

kit::Task<GrpcInitErrorType> GrpcClient::initializeGrpcFromAddress(std::string address, bool checkVersion,
                                                                   bool invalidatePendingRequests) {
  const std::string managerAddress = trimmed(services_.store->migrateLegacyAddress(address));
  const ManagerAddress parsed = parseManagerAddress(managerAddress);
  // A malformed address ends here, before any state is touched, so the channel in use and a
  // running reconnect carry on undisturbed.
  if (parsed.result != R::success) {
    co_return parsed.result;
  }
  if (invalidatePendingRequests) {
    invalidatePendingApiRequests("initializeGrpcFromAddress");
  }
  // This must come before the generation is read: it advances operationGeneration_, which makes
  // older joins and reconnects stale. Read earlier, the value would make this join stale as well.
  cancelReconnect("initializeGrpcFromAddress");
  const uint64_t generation = operationGeneration_;
  // A join that does not succeed leaves the endpoint on the manager in use, so a
  // later reconnect never dials the address that was refused.
  struct Endpoint {
    std::string host;
    int port;
    bool tlsConfirmed;
  };
  const Endpoint previous{host_, grpcPort_, tlsConfirmed_};
  const auto keepPrevious = [this, &previous, generation] {
    // When stale, a newer operation may already have set its own endpoint, and writing the old one
    // back would overwrite it.
    if (isStale(generation)) return;
    host_ = previous.host;
    grpcPort_ = previous.port;
    tlsConfirmed_ = previous.tlsConfirmed;
  };
  // Compared before host_ is overwritten. A change of port alone keeps the confirmation, so the
  // same host on another port is tried with the known TLS setting and no detection.
  if (parsed.host != host_) {
    tlsConfirmed_ = false;
  }
  host_ = parsed.host;
  grpcPort_ = parsed.port;
  if (auto cached = services_.store->getUseTls(host_)) {
    useTls_.set(*cached);
    grpclog::info("seed useTls from cache host=" + host_ + " tls=" + flag(*cached));
  }
  auto connect = connectApplyingTlsStrategy(generation, std::nullopt, managerAddress);
  const R result = co_await connect;
  // Checked even after a success, because init() may adopt a verified channel for a cancelled
  // operation. The join still reports connectionError, since a newer operation has taken over.
  if (isStale(generation)) {
    co_return R::connectionError;
  }
  if (result != R::success) {
    // Only the endpoint goes back, not the earlier channel, which init() shut down before
    // dialling. The next ensureReady() reconnects to the restored endpoint.
    keepPrevious();
    co_return result;
  }
  if (checkVersion && services_.checkVersion) {
    auto check = services_.checkVersion();
    const R verdict = co_await check;
    if (isStale(generation)) {
      co_return R::connectionError;
    }
    // A rejected version undoes the join: the channel init() has just adopted is dropped, and then
    // the endpoint returns to the previous manager.
    if (verdict != R::success && verdict != R::compatible) {
      auto closing = shutdown();
      co_await closing;
      keepPrevious();
      co_return verdict;
    }
  }
  co_return R::success;
}

// Chooses between three routes. A TLS setting confirmed by an earlier connect is used as it is and
// its result is final. A cached setting is tried next, and only a cached plaintext that fails
// falls through to detection. With neither, detection runs at once. Attempts in one call share the
// deadline, so a slow first try leaves less for the second.
kit::Task<GrpcInitErrorType> GrpcClient::connectApplyingTlsStrategy(uint64_t generation, Deadline deadline,
                                                                    std::string managerAddress) {
  if (isStale(generation)) {
    co_return R::connectionError;
  }
  if (tlsConfirmed_) {
    auto confirmed = runInit(false, generation, deadline, managerAddress);
    co_return co_await confirmed;
  }
  const std::string host = trimmed(host_);
  std::optional<bool> cached = host.empty() ? std::nullopt : services_.store->getUseTls(host);
  if (cached) {
    useTls_.set(*cached);
    grpclog::info("cold connect: try cached useTls=" + flag(*cached) + " host=" + host);
    auto attempt = runInit(false, generation, deadline, managerAddress);
    const R result = co_await attempt;
    if (result == R::success) {
      co_return R::success;
    }
    if (isStale(generation)) {
      co_return R::connectionError;
    }
    if (*cached) {
      // A host known to speak TLS is never probed down to plaintext.
      grpclog::warning("cold connect with cached useTls=true failed, host stays on TLS host=" + host);
      co_return result;
    }
    // Only cached plaintext gets here. Detecting again finds a server that has switched to TLS
    // since the setting was stored.
    grpclog::warning("cold connect with cached useTls=" + flag(*cached) + " failed, re-detecting TLS");
  }
  auto detected = runInit(true, generation, deadline, managerAddress);
  co_return co_await detected;
}

kit::Task<GrpcInitErrorType> GrpcClient::runInit(bool detectTls, uint64_t generation, Deadline deadline,
                                                 std::string managerAddress) {
  if (isStale(generation)) {
    grpclog::info("gRPC init skipped for stale operation generation=" + std::to_string(generation));
    co_return R::connectionError;
  }
  auto attempt = init(detectTls, generation, deadline, std::move(managerAddress));
  co_return co_await attempt;
}

// Runs the whole connect in a fixed order: drop the old channel, find dial addresses, detect TLS
// if asked, connect, ping, adopt. Nothing is adopted until the ping succeeds. Every stage failure
// comes out as the same connectionError; its kind is only logged.
kit::Task<GrpcInitErrorType> GrpcClient::init(bool detectTls, uint64_t generation, Deadline deadline,
                                              std::string managerAddress) {
  const std::string gen = std::to_string(generation);
  if (isStale(generation)) {
    grpclog::info("gRPC init cancelled before start generation=" + gen);
    co_return R::connectionError;
  }
  std::optional<ConnectFailure> failure;
  try {
    if (channel_) {
      grpclog::info("gRPC init: existing client connected, shutdown before re-init");
      auto closing = shutdown();
      co_await closing;
      if (isStale(generation)) {
        grpclog::info("gRPC init cancelled after shutdown generation=" + gen);
        co_return R::connectionError;
      }
    }
    // Comes before detection because the probes, like the final channel, dial the address chosen
    // here.
    auto dial = ensureManagerDialAddresses();
    co_await dial;
    if (detectTls) {
      auto detection = autoDetectTls(deadline);
      const bool tls = co_await detection;
      // The check stands before the write so that a cancelled detection cannot replace the useTls_
      // value a newer operation relies on.
      if (isStale(generation)) {
        grpclog::info("gRPC init cancelled after TLS detection generation=" + gen);
        co_return R::connectionError;
      }
      useTls_.set(tls);
    }
    // Local copies, because another operation can change the members during the awaits below. They
    // are compared with the members again before adoption.
    const std::string host = host_;
    const int port = grpcPort_;
    const bool tls = useTls_.value();
    const std::string dialAddress = managerDialAddress();
    const uint64_t adoptionsBefore = adoptions_;
    grpclog::info("useTls: " + flag(tls));
    grpclog::info("gRPC init: create channel host=" + host + " port=" + std::to_string(port) +
                  " tls=" + flag(tls) + " dial=" + (dialAddress.empty() ? "host" : dialAddress));
    auto channel = services_.channels->createChannel(host, port, tls, dialAddress);
    auto stub = std::shared_ptr<YarvStub>(manager::v25::client::YarvClient::NewStub(channel));
    // Without a deadline the two stages may take 8 s + 12 s = 20 s. Detection can add a TLS and a
    // plaintext probe of up to 5 s + 8 s each, so 46 s in all, besides the address look-up.
    auto connecting = awaitConnection(channel, deadline, "init.getConnection", 8s);
    failure = co_await connecting;
    if (!failure && isStale(generation)) {
      grpclog::info("gRPC init cancelled after getConnection generation=" + gen);
      co_return R::connectionError;
    }
    if (!failure) {
      auto pinging = awaitPing(stub, deadline, "init.ping", 12s);
      failure = co_await pinging;
    }
    if (!failure) {
      // Tells whether a channel verified after a cancel is still worth keeping. The adoption count
      // catches a case the endpoint values miss: another init() may have adopted its own channel
      // to the same host and port meanwhile, and that one must not be replaced.
      const bool sameEndpoint =
          host == host_ && port == grpcPort_ && tls == useTls_.value() && adoptions_ == adoptionsBefore;
      if (isStale(generation)) {
        if (!sameEndpoint) {
          grpclog::info("gRPC init cancelled after ping generation=" + gen);
          co_return R::connectionError;
        }
        grpclog::info("gRPC init keeps verified channel after cancel generation=" + gen + " host=" + host);
      }
      // No await lies between the sameEndpoint check and these writes, so on the single Qt loop no
      // other operation can slip in and see a half-adopted state.
      channel_ = channel;
      stub_ = stub;
      ++adoptions_;
      isConnected_ = true;
      dial_.markSucceeded();
      tlsConfirmed_ = true;
      // Stored under the host that was dialled, not the current host_. The next cold connect to it
      // finds this value and tries it before any detection.
      services_.store->setUseTls(host, tls);
      dial_.clear();
      grpclog::initSucceeded(host, port);
      if (services_.loadManagerConfig) {
        // Awaited before the result is returned, so a slow load holds up the join or reconnect. It
        // runs after adoption because it may need the new channel.
        auto load = services_.loadManagerConfig(managerAddress);
        co_await load;
      }
      // The operation can go stale during the load. sameEndpoint dates from the moment of
      // adoption, so a cancel that came later does not turn the finished connect into an error.
      co_return (!isStale(generation) || sameEndpoint) ? R::success : R::connectionError;
    }
  } catch (const StageError& error) {
    failure = error.failure;
  }
  // After a cancel the flag belongs to the newer operation, which may already be connected.
  if (!isStale(generation)) {
    isConnected_ = false;
  }
  rotateManagerDialAddress();
  // `failure` holds a value on every path to this point: a stage returned it or the catch set it,
  // and the success path has returned.
  logFailure("gRPC init failed", *failure);
  grpclog::event(Event::connectionInitFailed, app::LogLevel::error, eventKind(*failure));
  co_return R::connectionError;
}

void GrpcClient::logFailure(const std::string& where, const ConnectFailure& failure) const {
  if (failure.kind == ConnectFailureKind::certificate) {
    grpclog::error("TLS certificate verification failed host=" + host_ + " error=" + failure.message);
    return;
  }
  grpclog::error(where + " kind=" + toString(failure.kind) + " error=" + failure.message);
}

// ---- Stages ----------------------------------------------------------------

std::optional<std::chrono::milliseconds> GrpcClient::stageTimeout(Deadline deadline, std::chrono::milliseconds nominal,
                                                                  const std::string& stage) const {
  // The net:: qualifier is needed: inside the class the plain name finds this member, which hides
  // the free function.
  return net::stageTimeout(deadline, kit::processClock().now(), nominal, stage);
}

// An empty result means success. The stage gets the smaller of its limit and the time left: with a
// limit of 8 s and 3 s to the deadline it waits 3 s, and with no time left it fails before
// touching the channel.
kit::Task<std::optional<ConnectFailure>> GrpcClient::awaitConnection(std::shared_ptr<grpc::Channel> channel,
                                                                     Deadline deadline, std::string stage,
                                                                     std::chrono::milliseconds limit) {
  const auto connectTime = stageTimeout(deadline, limit, stage);
  if (!connectTime) {
    co_return ConnectFailure::timedOut("gRPC deadline exceeded before " + stage);
  }
  grpclog::info("gRPC init: waiting channel.getConnection()...");
  auto connecting = kit::withTimeout(awaitChannelConnection(channel, *connectTime), *connectTime);
  std::optional<grpc::Status> connected = co_await connecting;
  if (!connected) {
    co_return ConnectFailure::timedOut("gRPC stage timed out: " + stage);
  }
  if (!connected->ok()) {
    co_return ConnectFailure::fromStatus(*connected);
  }
  grpclog::info("gRPC init: channel.getConnection() done");
  co_return std::nullopt;
}

// Follows awaitConnection() because a connected transport only shows that something listens; an
// answered call shows that the manager service is there.
kit::Task<std::optional<ConnectFailure>> GrpcClient::awaitPing(std::shared_ptr<YarvStub> stub, Deadline deadline,
                                                               std::string stage, std::chrono::milliseconds limit) {
  const auto pingTime = stageTimeout(deadline, limit, stage);
  if (!pingTime) {
    co_return ConnectFailure::timedOut("gRPC deadline exceeded before " + stage);
  }
  grpclog::info("gRPC init: waiting stub.ping()...");
  // Shared with the running call, since gRPC needs the context to outlive it and a timeout below
  // still has to cancel through it.
  auto context = std::make_shared<grpc::ClientContext>();
  // The same limit is set twice: gRPC ends the call by its own deadline, and withTimeout() frees
  // this coroutine even if the call's completion is late.
  context->set_deadline(std::chrono::system_clock::now() + *pingTime);
  auto pinging = kit::withTimeout(callPing(stub, context), *pingTime);
  std::optional<grpc::Status> pinged = co_await pinging;
  if (!pinged) {
    context->TryCancel();
    co_return ConnectFailure::timedOut("gRPC stage timed out: " + stage);
  }
  if (!pinged->ok()) {
    co_return ConnectFailure::fromStatus(*pinged);
  }
  grpclog::info("gRPC init: stub.ping() done");
  co_return std::nullopt;
}

// Tests one TLS setting on a throwaway channel made like the real one, so its verdict holds for
// the same host and dial address. Nothing here is adopted; init() connects afresh after detection.
kit::Task<std::optional<ConnectFailure>> GrpcClient::probe(bool tls, Deadline deadline) {
  const std::string dialAddress = managerDialAddress();
  auto channel = services_.channels->createChannel(host_, grpcPort_, tls, dialAddress);
  auto stub = std::shared_ptr<YarvStub>(manager::v25::client::YarvClient::NewStub(channel));
  const std::string prefix = tls ? "tlsProbe" : "plaintextProbe";
  auto connecting = awaitConnection(channel, deadline, prefix + ".getConnection", 5s);
  if (std::optional<ConnectFailure> failure = co_await connecting) {
    co_return failure;  // the probe channel closes when dropped here
  }
  auto pinging = awaitPing(stub, deadline, prefix + ".ping", 8s);
  co_return co_await pinging;
}

// Returns the setting to use, or throws StageError when neither can be settled; init() catches it.
// For example, a refused TLS probe throws at once, while a notTls answer leads to the plaintext
// probe, whose success gives false.
kit::Task<bool> GrpcClient::autoDetectTls(Deadline deadline) {
  grpclog::info("Auto detecting TLS support");
  const std::string dialAddress = managerDialAddress();
  grpclog::info("Test TLS manager ping dial=" + (dialAddress.empty() ? "host" : dialAddress));
  auto tlsProbe = probe(true, deadline);
  std::optional<ConnectFailure> tlsFailure = co_await tlsProbe;
  if (!tlsFailure) {
    grpclog::success("TLS connection successful");
    co_return true;
  }
  // Only a warning, as the plaintext probe may still succeed.
  grpclog::event(Event::connectionInitFailed, app::LogLevel::warning, eventKind(*tlsFailure));
  if (tlsFailure->kind == ConnectFailureKind::serverAnswered) {
    co_return true;  // the manager answered over TLS
  }
  // Plaintext only for a server that does not speak TLS at all; any other TLS
  // failure (certificate, handshake, refused, silence) stays an error.
  if (tlsFailure->kind != ConnectFailureKind::notTls) {
    throw StageError{*tlsFailure};
  }
  grpclog::info("Test plaintext manager ping");
  auto plainProbe = probe(false, deadline);
  std::optional<ConnectFailure> plainFailure = co_await plainProbe;
  if (!plainFailure) {
    grpclog::success("plaintext connection successful, server has no TLS");
    co_return false;
  }
  grpclog::event(Event::connectionInitFailed, app::LogLevel::error, Kind::serviceUnavailable);
  throw StageError{*plainFailure};
}

// ---- Dial addresses --------------------------------------------------------

std::string GrpcClient::managerDialAddress() const {
  // Addresses held for another host are ignored. The empty result makes createChannel() dial the
  // host name itself.
  return dial_.hasAddressesFor(trimmed(host_)) ? dial_.current() : std::string();
}

// Makes dial addresses available for the current host, from the cheapest source first: an IPv4
// host stands for itself, addresses already held are reused until they need a refresh, then comes
// a look-up, and last the addresses stored from an earlier look-up.
kit::Task<void> GrpcClient::ensureManagerDialAddresses() {
  const std::string host = trimmed(host_);
  if (host.empty()) {
    co_return;
  }
  if (ManagerDialAddresses::isIpv4(host)) {
    dial_.adopt(host, {host});
    co_return;
  }
  if (dial_.hasAddressesFor(host) && !dial_.needsRefresh()) {
    co_return;
  }
  if (dial_.hasAddressesFor(host)) {
    grpclog::info("manager dial addresses exhausted, re-resolving host=" + host +
                  " count=" + std::to_string(dial_.addresses().size()));
  }
  auto lookUp = resolveManagerIpv4List(*services_.resolver, host);
  Ipv4Lookup resolved = co_await lookUp;
  // The host may have changed during the look-up, and these addresses must not be adopted or
  // stored for a manager no longer in use.
  if (trimmed(host_) != host) {
    co_return;
  }
  if (dial_.adopt(host, resolved.addresses)) {
    services_.store->setManagerIps(host, dial_.addresses());
    grpclog::info("manager dial addresses resolved host=" + host +
                  " count=" + std::to_string(dial_.addresses().size()));
    co_return;
  }
  if (resolved.error) {
    app::logUtil().dnsResolveFailure(*resolved.error, QString::fromStdString(host));
  } else {
    grpclog::warning("manager dial resolve returned no ipv4");
  }
  // If the stored list does not help either, no error is raised; init() goes on with whatever
  // managerDialAddress() gives.
  if (dial_.adopt(host, services_.store->getManagerIps(host))) {
    grpclog::info("manager dial addresses from cache host=" + host +
                  " count=" + std::to_string(dial_.addresses().size()));
  }
}

// Called after each failed init(), so a later attempt can move on to another address, or look the
// host up again once ensureManagerDialAddresses() sees that a refresh is needed.
void GrpcClient::rotateManagerDialAddress() {
  const bool exhausted = dial_.recordFailureAndRotate();
  grpclog::info("manager dial address rotated to " + dial_.current() + " exhausted=" + flag(exhausted));
}

// Answers from what is already held and starts no look-up; an empty string means that no address
// is known for the host.
std::string GrpcClient::cachedManagerExcludeIpFor(const std::string& host) const {
  const std::string clean = trimmed(host);
  if (clean.empty()) {
    return {};
  }
  if (ManagerDialAddresses::isIpv4(clean)) {
    return clean;
  }
  if (dial_.hasAddressesFor(clean)) {
    return dial_.addresses().front();
  }
  return {};
}

// ---- Reconnect, readiness, shutdown -----------------------------------------

kit::Task<std::optional<std::string>> GrpcClient::reconnect() {
  if (!hasConfiguredEndpoint()) {
    co_return std::string("Cannot reconnect: grpc endpoint not configured");
  }
  // Later callers wait on the running reconnect instead of tearing down the channel it is
  // building.
  if (reconnectInFlight_ && reconnectCompleter_) {
    grpclog::event(Event::connectionReconnectJoined, app::LogLevel::info);
    auto joined = reconnectCompleter_->future();
    co_return co_await joined;
  }
  // The starter waits on `first`, which settles either with the body's outcome or when the cancel
  // signal fires, so the starter need not wait for a slow connect to end.
  kit::Completer<void> cancel;
  kit::Completer<std::optional<std::string>> first;
  auto body = settleReconnect(reconnectBody(cancel), first, cancel);
  auto release = releaseOnCancel(cancel, first);
  auto outcome = first.future();
  co_return co_await outcome;
}

kit::Task<std::optional<std::string>> GrpcClient::reconnectBody(kit::Completer<void> cancelSignal) {
  // The guard lives until the coroutine ends, so reconnect bodies run one after another and never
  // shut down each other's channel midway.
  auto locking = reconnectLock_.lock();
  kit::AsyncMutex::Guard guard = co_await locking;
  if (reconnectInFlight_ && reconnectCompleter_) {
    grpclog::event(Event::connectionReconnectJoined, app::LogLevel::info);
    auto joined = reconnectCompleter_->future();
    co_return co_await joined;
  }
  kit::Completer<std::optional<std::string>> completer;
  reconnectInFlight_ = true;
  reconnectCompleter_ = completer;
  reconnectCancelSignal_ = cancelSignal;
  // Read, not advanced: a reconnect does not cancel other operations, but a join or
  // cancelReconnect() makes it stale.
  const uint64_t generation = operationGeneration_;
  // One limit for the whole reconnect, with all its attempts. If detection has used 26 s, the
  // connection stage gets 4 s instead of its usual 8 s.
  const kit::MonoTime deadline = kit::processClock().now() + 30s;
  grpclog::event(Event::connectionReconnectStarted, app::LogLevel::info);

  auto closing = shutdown();
  co_await closing;
  if (isStale(generation)) {
    grpclog::event(Event::connectionReconnectCancelled, app::LogLevel::info);
    completer.complete(std::nullopt);
  } else {
    grpclog::info("Manual reconnect: before connect (tlsConfirmed=" + flag(tlsConfirmed_) + ")");
    const std::string managerAddress = host_ + ":" + std::to_string(grpcPort_);
    auto connect = connectApplyingTlsStrategy(generation, deadline, managerAddress);
    const R result = co_await connect;
    // A cancelled reconnect ends with no error text, because the operation that overtook it now
    // decides the connection state.
    if (isStale(generation)) {
      grpclog::event(Event::connectionReconnectCancelled, app::LogLevel::info);
      completer.complete(std::nullopt);
    } else if (result == R::success) {
      grpclog::event(Event::connectionReconnectSucceeded, app::LogLevel::info);
      isConnected_ = true;
      completer.complete(std::nullopt);
    } else {
      isConnected_ = false;
      grpclog::event(Event::connectionReconnectFailed, app::LogLevel::error, Kind::serviceUnavailable);
      completer.complete("Reconnect failed with result: " + toString(result));
    }
  }
  // Cleared only while the members still hold this run's completers. Left in place, they would
  // make later callers join a finished reconnect and receive its old outcome.
  if (reconnectCompleter_ && reconnectCompleter_->state() == completer.state()) {
    reconnectInFlight_ = false;
    reconnectCompleter_.reset();
  }
  if (reconnectCancelSignal_ && reconnectCancelSignal_->state() == cancelSignal.state()) {
    reconnectCancelSignal_.reset();
  }
  co_return std::nullopt;
}

kit::Task<bool> GrpcClient::ensureReady() {
  // Both are needed: setConnected(false) marks a channel as unusable while it is still held, and
  // the next call here then reconnects.
  if (channel_ && isConnected_) {
    co_return true;
  }
  if (!hasConfiguredEndpoint()) {
    auto restore = restoreEndpointAndConnect();
    if (co_await restore) {
      co_return true;
    }
    grpclog::info("ensureReady skipped: grpc endpoint not configured");
    co_return false;
  }
  auto reconnecting = reconnect();
  std::optional<std::string> error = co_await reconnecting;
  if (error) {
    grpclog::event(Event::connectionReconnectFailed, app::LogLevel::error, Kind::unknown);
    co_return false;
  }
  // A missing error text does not prove a connection, since a cancelled reconnect gives none
  // either; the state itself decides.
  co_return channel_ != nullptr && isConnected_;
}

kit::Task<bool> GrpcClient::restoreEndpointAndConnect() {
  const std::string address = services_.store->getLastConnection();
  if (trimmed(address).empty()) {
    grpclog::event(Event::connectionEndpointMissing, app::LogLevel::info);
    co_return false;
  }
  grpclog::event(Event::connectionRestoreStarted, app::LogLevel::info);
  // Skips the version check and leaves apiGeneration_ and reconnect waiters alone. The join still
  // advances operationGeneration_ and so overtakes operations already running.
  auto join = initializeGrpcFromAddress(address, false, false);
  const R result = co_await join;
  if (result != R::success) {
    grpclog::event(Event::connectionRestoreFailed, app::LogLevel::error, Kind::unknown);
    co_return false;
  }
  co_return true;
}

// Leaves the endpoint, tlsConfirmed_ and both generations as they are. That lets init() and
// reconnectBody() call it in the middle of their own work without going stale, and then dial the
// same manager again.
kit::Task<void> GrpcClient::shutdown() {
  isConnected_ = false;
  std::shared_ptr<grpc::Channel> channel = std::move(channel_);
  channel_.reset();
  if (channel) {
    grpclog::event(Event::connectionShutdownStarted, app::LogLevel::info);
    // Calls in flight keep their own reference and end by their deadlines.
    channel.reset();
  }
  grpclog::event(Event::connectionShutdownSucceeded, app::LogLevel::info);
  co_return;
}

// Stops nothing by itself. An operation that started at generation 4 finds 5 at its next check, so
// a ping in flight may still run to its limit. Joins share the counter and are overtaken in the
// same way.
void GrpcClient::cancelReconnect(const std::string& reason) {
  ++operationGeneration_;
  if (reconnectInFlight_) {
    grpclog::info("Manual reconnect cancel requested reason=" + reason);
  }
}

// Frees everyone waiting on a reconnect without stopping it; cancelReconnect() does that part. The
// two counters are separate, so a restore can overtake connects without marking API requests as
// outdated.
void GrpcClient::invalidatePendingApiRequests(const std::string& reason) {
  ++apiGeneration_;
  grpclog::info("API request generation advanced generation=" + std::to_string(apiGeneration_) +
                " reason=" + reason);
  // Callers that joined wait on this completer, while the one that started the reconnect is freed
  // through the cancel signal below. Each is checked first so that it is not completed twice here.
  if (reconnectCompleter_ && !reconnectCompleter_->isCompleted()) {
    reconnectCompleter_->complete(std::nullopt);
    grpclog::info("Pending reconnect waiters released for stale API requests reason=" + reason);
  }
  if (reconnectCancelSignal_ && !reconnectCancelSignal_->isCompleted()) {
    reconnectCancelSignal_->complete();
    grpclog::info("Active reconnect initiator released for stale API requests reason=" + reason);
  }
}

}  // namespace orbelan::net
