// One server stream kept open for as long as its owner wants it: a fresh channel
// and stream on every connect, a handshake watchdog (15 s without any message)
// and an idle watchdog (20 s of silence after the manager's CONNECT), reconnects
// with a 2 s to 32 s back-off, and one outage / one recovery call to the owner
// per outage.
//
// Overlapping work on the single loop is kept apart three ways: start, stop and
// reconnectNow run one after the other (lifecycle queue), one connect runs at a
// time (later requests join it), and every connect, scheduled reconnect and stop
// raises the connect generation that each continuation compares before it acts.
//
// Create with make(); the asynchronous work keeps the wrapper alive until it ends.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/single_flight.h"
#include "app/kit/timeout.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/net/reconnect_backoff/grpc_stream_reconnect_backoff.h"
#include "app/yarv/grpc_stream/stream_transport.h"
#include "platform/stack_trace/stack_trace.h"

namespace yarv {

// Who the stream is for; fixed for the wrapper's life.
struct StreamIdentity {
  std::string networkId;
  // With "" or "Auto" here the automatic choice applies, and the value is also written to the
  // start log line.
  std::string serviceNodeId;  // "" or "Auto" for an automatic choice
  std::string userGroup;
  std::string wgPublicKey;
  bool autoSelect = false;

  bool operator==(const StreamIdentity&) const = default;
};

inline constexpr kit::Duration kHandshakeTimeout = std::chrono::seconds(15);
inline constexpr kit::Duration kIdleTimeout = std::chrono::seconds(20);
// Bounds each closing step by itself, not the whole close. A subscription that hangs costs 3 s for
// its cancel, then 3 s for the channel's shutdown and 3 s for its terminate, so 9 s at worst.
inline constexpr kit::Duration kGraceLimit = std::chrono::seconds(3);

template <class Msg>
class ResilientGrpcStream : public std::enable_shared_from_this<ResilientGrpcStream<Msg>> {
 public:
  using ChannelPtr = std::shared_ptr<StreamChannel>;
  using StreamPtr = std::shared_ptr<MessageStream<Msg>>;
  using ChannelFactory = std::function<kit::Task<ChannelPtr>()>;
  using StreamFactory = std::function<kit::Task<StreamPtr>(ChannelPtr)>;
  using DataCallback = std::function<void(const Msg&)>;
  // Not awaited by the wrapper; its failures, early or late, are only logged.
  using ErrorCallback = std::function<kit::Task<void>(std::exception_ptr error, std::string stack)>;
  using DoneCallback = std::function<kit::Task<void>()>;

  // Taken over by each start and cleared at the end of stop. Without onData or onError the
  // defaults given to make() are used; the other members may stay empty.
  struct Callbacks {
    // Runs once the stream exists but before it is listened to, so it comes ahead of the first
    // onData. Only connects begun by start or reconnectNow call it.
    std::function<void()> onConnected;
    DataCallback onData;
    // Runs when such a stream ends by itself. An error or a watchdog timeout goes to onError
    // instead.
    DoneCallback onDisconnected;
    ErrorCallback onError;
    std::function<void(std::exception_ptr error)> onReconnecting;  // null error: none
    std::function<void()> onRecovered;
  };

  // With notifyReconnecting the owner hears of an outage, with a null error, before the new
  // connect. Without resetBackoff a failing connect goes on from the delay already reached instead
  // of the shortest one.
  struct ReconnectOptions {
    bool notifyReconnecting = true;
    bool resetBackoff = true;
  };

  static std::shared_ptr<ResilientGrpcStream> make(StreamIdentity identity, ChannelFactory channelFactory,
                                                   StreamFactory streamFactory, DataCallback defaultOnData,
                                                   ErrorCallback defaultOnError, connection::ConnectionLog log = {}) {
    // The constructor is private, so std::make_shared cannot reach it. The object has to be owned
    // by a shared_ptr from the beginning, because the methods call shared_from_this().
    return std::shared_ptr<ResilientGrpcStream>(
        new ResilientGrpcStream(std::move(identity), std::move(channelFactory), std::move(streamFactory),
                                std::move(defaultOnData), std::move(defaultOnError), std::move(log)));
  }

  const StreamIdentity& identity() const { return identity_; }

  // Completes when the first connect has finished, opened or failed.
  kit::Task<void> start(Callbacks callbacks) {
    auto self = this->shared_from_this();
    auto done = enqueue("start", [self, callbacks = std::move(callbacks)]() mutable {
      return self->runStart(std::move(callbacks));
    });
    co_await done;
  }

  // Completes when everything is closed; no callback runs afterwards.
  kit::Task<void> stop() {
    auto self = this->shared_from_this();
    auto done = enqueue("stop", [self] { return self->runStop(); });
    co_await done;
  }

  // Connects at once. A call while an earlier one still runs joins that one.
  kit::Task<void> reconnectNow(ReconnectOptions options = {}) {
    // The joining call's options are dropped; the earlier call's options decide.
    if (inFlightReconnect_ && !inFlightReconnect_->isReady()) {
      auto joined = *inFlightReconnect_;
      co_await joined;
      co_return;
    }
    auto self = this->shared_from_this();
    auto done = enqueue("reconnectNow", [self, options] { return self->runReconnectNow(options); });
    // Stored before the wait, so that a call made while this one is suspended finds it and joins.
    inFlightReconnect_ = done;
    co_await done;
  }

  // Stops reconnecting at once, also a reconnect that is already armed, for an
  // owner that has learned that reconnecting cannot help. Nothing connects again
  // until the next start; stop() still closes the channel.
  void cancelReconnect() {
    // Runs outside the lifecycle queue and never suspends, so it takes effect even while a queued
    // operation is waiting. The subscription stays open, but its messages are dropped because the
    // generation no longer matches. A connect in progress finds itself stale and closes its own
    // channel.
    info(fmt::format("cancelReconnect reconnecting={} hasTimer={}", flag(reconnecting_),
                     flag(reconnectTimer_.isActive())));
    stopped_ = true;
    ++connectGeneration_;
    reconnecting_ = false;
    reconnectTimer_.cancel();
    handshakeWatchdog_.cancel();
    idleWatchdog_.cancel();
  }

  // A message arrived within the idle limit and nothing failed since.
  bool hasRecentMessage() const {
    return lastEvent_ && !lastEventFailed_ && clock().bootNow() - *lastEvent_ <= kIdleTimeout;
  }

  // The owner was told of an outage that has not ended yet.
  bool isOutageNotified() const { return outageNotified_; }
  bool isStopped() const { return stopped_; }

 private:
  // The handlers one connect hands to its stream.
  struct ConnectHandlers {
    // Bound to the stream when it is listened to. A request that joins a running connect therefore
    // does not replace them.
    DataCallback onData;
    ErrorCallback onError;
    std::function<void()> onConnected;
    DoneCallback onDisconnected;
  };

  ResilientGrpcStream(StreamIdentity identity, ChannelFactory channelFactory, StreamFactory streamFactory,
                      DataCallback defaultOnData, ErrorCallback defaultOnError, connection::ConnectionLog log)
      : identity_(std::move(identity)),
        channelFactory_(std::move(channelFactory)),
        streamFactory_(std::move(streamFactory)),
        defaultOnData_(std::move(defaultOnData)),
        defaultOnError_(std::move(defaultOnError)),
        log_(std::move(log)) {
    // The queue begins with a finished future, so the first turn has nothing to wait for.
    kit::Completer<void> idle;
    idle.complete();
    tail_ = idle.future();
  }

  static kit::Clock& clock() { return kit::processClock(); }
  static const char* flag(bool value) { return value ? "true" : "false"; }
  void info(const std::string& text) const { log_.info(text, kTag); }
  void warning(const std::string& text) const { log_.warning(text, kTag); }
  void error(const std::string& text) const { log_.error(text, kTag); }
  std::string timeText(const std::optional<kit::MonoTime>& at) const {
    return at ? std::to_string(at->time_since_epoch().count()) : std::string("none");
  }
  // Both tests are needed, since a start clears stopped_ again. On a fresh wrapper, start raises
  // the generation to 1 in runStop and 2 in connect, stop raises it to 3, and the next start to 4
  // and 5. A late message from the first stream then sees stopped_ false, but 2 differs from 5.
  bool stale(std::uint64_t generation) const { return stopped_ || connectGeneration_ != generation; }
  DataCallback dataCallback() const { return callbacks_.onData ? callbacks_.onData : defaultOnData_; }
  ErrorCallback errorCallback() const { return callbacks_.onError ? callbacks_.onError : defaultOnError_; }

  // ---- lifecycle queue

  kit::SharedFuture<void> enqueue(std::string label, std::function<kit::Task<void>()> operation) {
    // Two results are kept apart: the caller receives the operation's failure, while the turn
    // itself only ever completes. The next turn waits for the latter, so a failed operation does
    // not block the queue.
    kit::Completer<void> caller;
    kit::Completer<void> turnDone;
    auto previous = tail_;
    // The tail moves on before the turn is started, so whatever is queued from inside the
    // operation lines up behind it.
    tail_ = turnDone.future();
    auto driver = runTurn(this->shared_from_this(), previous, turnDone, caller, std::move(label),
                          std::move(operation));
    return caller.future();
  }

  static kit::Task<void> runTurn(std::shared_ptr<ResilientGrpcStream> self, kit::SharedFuture<void> previous,
                                 kit::Completer<void> turnDone, kit::Completer<void> caller, std::string label,
                                 std::function<kit::Task<void>()> operation) {
    // The parameters are taken by value because the coroutine outlives the enqueue call;
    // references would dangle after this first suspension.
    co_await previous;  // queue turns never fail
    std::exception_ptr failure;
    try {
      co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->error(fmt::format("lifecycle operation failed label={} error={} stack={}", label,
                              describeStreamError(failure), platform::currentStackTrace()));
      caller.fail(failure);
    } else {
      caller.complete();
    }
    // Reached on success and on failure alike. If it were skipped, every later start, stop and
    // reconnectNow would wait forever.
    turnDone.complete();
  }

  // ---- start, stop, reconnect now

  kit::Task<void> runStart(Callbacks callbacks) {
    info(fmt::format("start begin networkID={} serviceNodeId={} stopped={} reconnectAttempt={}",
                     identity_.networkId, identity_.serviceNodeId, flag(stopped_), reconnectAttempt_));
    // Calls runStop directly. Going through stop() would queue a turn behind this one and then
    // wait for it here, which could never finish.
    co_await runStop();
    stopped_ = false;
    reconnectAttempt_ = 0;
    backoff_.reset();
    // Counts the start as an event, so hasRecentMessage() can answer true before the first message
    // has arrived.
    lastEvent_ = clock().bootNow();
    sawConnect_ = false;
    outageNotified_ = false;
    // Has to come after runStop, which clears callbacks_ as its last step.
    callbacks_ = std::move(callbacks);
    // A failed connect does not make start fail: connect() catches the failure, reports it to
    // onError and arms a reconnect.
    co_await connectOnce({dataCallback(), errorCallback(), callbacks_.onConnected, callbacks_.onDisconnected});
  }

  kit::Task<void> runStop() {
    info(fmt::format("stop begin reconnecting={} hasTimer={} hasSub={} hasChannel={}", flag(reconnecting_),
                     flag(reconnectTimer_.isActive()), flag(subscription_ != nullptr), flag(channel_ != nullptr)));
    // Set before the first suspension, together with the new generation, so that everything
    // resumed while the stop is waiting gives up.
    stopped_ = true;
    ++connectGeneration_;
    reconnecting_ = false;
    lastEventFailed_ = false;
    lastError_.reset();
    outageNotified_ = false;
    backoff_.reset();
    reconnectAttempt_ = 0;
    reconnectTimer_.cancel();
    handshakeWatchdog_.cancel();
    idleWatchdog_.cancel();
    // Waiting here matters because a connect may hold a channel it has not yet stored in channel_,
    // which the steps below could not close. The empty handlers are unused, as this call only
    // joins.
    if (connects_.isRunning()) {
      // The running connect finds itself stale and closes what it opened.
      co_await connectOnce({});
    }
    co_await cancelSubscription("stop");
    // Emptied before the wait, so no other coroutine shuts the same channel down a second time.
    co_await shutdownChannel(std::exchange(channel_, nullptr), "stop");
    callbacks_ = {};
  }

  kit::Task<void> runReconnectNow(ReconnectOptions options) {
    if (stopped_) {
      info("reconnectNow skip: stopped=true");
      co_return;
    }
    // The running connect already does what was asked for, so neither option is applied and no
    // outage is announced.
    if (connects_.isRunning()) {
      info("reconnectNow coalesced: connect already in flight");
      co_await connectOnce({});
      co_return;
    }
    info(fmt::format("reconnectNow begin resetBackoff={} notifyReconnecting={} reconnectAttempt={} reconnecting={}",
                     flag(options.resetBackoff), flag(options.notifyReconnecting), reconnectAttempt_,
                     flag(reconnecting_)));
    reconnectTimer_.cancel();
    handshakeWatchdog_.cancel();
    idleWatchdog_.cancel();
    // connect() refuses to run while this is set. A timer coroutine that has already fired and is
    // waiting for the old cancel is turned away later by the generation connect() raises.
    reconnecting_ = false;
    sawConnect_ = false;
    gotStreamEvent_ = false;
    if (options.notifyReconnecting) markReconnecting(nullptr);
    if (options.resetBackoff) {
      reconnectAttempt_ = 0;
      backoff_.reset();
    }
    co_await connectOnce({dataCallback(), errorCallback(), callbacks_.onConnected, callbacks_.onDisconnected});
  }

  // ---- connect

  // Joins the running connect (its handlers stay), or starts one with these.
  kit::Task<void> connectOnce(ConnectHandlers handlers) {
    // The operation holds a shared pointer, so the wrapper lives until the connect has ended, even
    // if its owner lets go of it.
    auto self = this->shared_from_this();
    return connects_.run([self, handlers = std::move(handlers)]() mutable { return self->connect(std::move(handlers)); });
  }

  kit::Task<void> connect(ConnectHandlers handlers) {
    auto self = this->shared_from_this();
    // While reconnecting_ is set a timer is due to connect, so another connect would be one too
    // many. Callers that want to connect clear the flag first.
    if (stopped_ || reconnecting_) {
      info(fmt::format("connect skip stopped={} reconnecting={} attempt={}", flag(stopped_), flag(reconnecting_),
                       reconnectAttempt_));
      co_return;
    }
    info(fmt::format("connect begin attempt={} hasSub={} hasChannel={}", reconnectAttempt_,
                     flag(subscription_ != nullptr), flag(channel_ != nullptr)));
    // Raised before the cleanup, so the old stream's messages, errors and end are ignored while it
    // is being closed.
    const std::uint64_t generation = ++connectGeneration_;

    ChannelPtr channel;
    std::exception_ptr failure;
    const char* staleReason = nullptr;
    try {
      co_await cancelSubscription("connect_cleanup");
      // Read only after the cancel, because a cancel that fails or times out has already closed
      // this channel and emptied channel_.
      if (auto old = std::exchange(channel_, nullptr)) {
        info("connect cleanup: shutting down old channel");
        co_await shutdownChannel(old, "reconnect_cleanup");
        info("connect cleanup: old channel shutdown done");
      }
      info("connect create channel");
      channel = co_await channelFactory_();
      // A stop or cancelReconnect may have come in during the wait. The new channel is known only
      // to this coroutine at this point, so it has to be closed here.
      if (stale(generation)) {
        co_await shutdownChannel(channel, "stale_channel");
        co_return;
      }
      channel_ = channel;
      info("connect create stream");
      StreamPtr stream = co_await streamFactory_(channel);
      if (stale(generation)) {
        staleReason = "stale_stream";
      } else {
        gotStreamEvent_ = false;
        sawConnect_ = false;
        // An exception from the owner here lands in the catch below and counts as a failed
        // connect, with a reconnect to follow.
        if (handlers.onConnected) handlers.onConnected();
        // Checked again because the owner may have called cancelReconnect from onConnected. The
        // stream is then never listened to.
        if (stale(generation)) {
          staleReason = "stale_on_connected";
        } else {
          // The wrapper owns the subscription, so a strong pointer in the listener could keep both
          // alive for good.
          std::weak_ptr<ResilientGrpcStream> weak = self;
          StreamListener<Msg> listener;
          listener.onData = [weak, generation, onData = handlers.onData](const Msg& message) {
            if (auto me = weak.lock()) me->handleData(generation, message, onData);
          };
          listener.onError = [weak, generation, onError = handlers.onError](std::exception_ptr e, std::string stack) {
            if (auto me = weak.lock()) me->handleError(generation, std::move(e), std::move(stack), onError);
          };
          listener.onDone = [weak, generation, onDone = handlers.onDisconnected] {
            if (auto me = weak.lock()) me->handleDone(generation, onDone);
          };
          subscription_ = stream->listen(std::move(listener));
          // The 15 s begin here; time spent in the two factories is not part of them.
          scheduleHandshakeWatchdog(generation);
        }
      }
    } catch (...) {
      // Only kept here and dealt with below, since C++ does not allow co_await inside a catch
      // handler.
      failure = std::current_exception();
    }
    if (staleReason) {
      // Compared first, so that only this connect's own channel is forgotten, not one that has
      // taken its place.
      if (channel_ == channel) channel_.reset();
      co_await shutdownChannel(channel, staleReason);
      co_return;
    }
    if (!failure) co_return;

    handshakeWatchdog_.cancel();
    // A failure after a stop or a newer connect is expected: the channel is closed without telling
    // the owner or arming a reconnect.
    if (stale(generation)) {
      if (channel && channel_ == channel) channel_.reset();
      co_await shutdownChannel(channel, "stale_connect_error");
      co_return;
    }
    error("connect exception: " + describeStreamError(failure));
    // The channel opened so far stays in channel_; the next connect or stop closes it. For the
    // first failure of an outage the owner gets onReconnecting before onError.
    triggerReconnect(failure);
    callErrorSafely(handlers.onError, failure, platform::currentStackTrace());
  }

  // ---- stream handlers

  void handleData(std::uint64_t generation, const Msg& message, const DataCallback& onData) {
    if (stale(generation)) return;
    handshakeWatchdog_.cancel();
    gotStreamEvent_ = true;
    lastEvent_ = clock().bootNow();
    lastEventFailed_ = false;
    const StreamAction action = StreamActionOf<Msg>::of(message);
    const bool isDisconnect = action == StreamAction::disconnect;
    // A disconnect message neither resets the back-off nor ends an outage. If the manager answers
    // each connect with nothing but a disconnect, the delays keep growing instead of falling back
    // to 2 s every time.
    if (!isDisconnect) {
      reconnectAttempt_ = 0;
      backoff_.reset();
      if (action == StreamAction::connect) sawConnect_ = true;
    }
    if (onData) {
      try {
        onData(message);
      } catch (...) {
        error(fmt::format("onData callback failed error={} stack={}", describeStreamError(std::current_exception()),
                          platform::currentStackTrace()));
      }
    }
    // The owner may have ended this connect from within onData. Then no recovery is announced and
    // no watchdog is armed for a stream that is already given up.
    if (!stale(generation) && !isDisconnect) {
      markRecovered();
      scheduleIdleWatchdog();
    }
  }

  void handleError(std::uint64_t generation, std::exception_ptr e, std::string stack, const ErrorCallback& onError) {
    if (stale(generation)) return;
    handshakeWatchdog_.cancel();
    lastError_ = clock().bootNow();
    lastEventFailed_ = true;
    // This raises the generation, so a done that follows the error is stale: one failure leads to
    // one reconnect, and onDisconnected is not called in addition.
    triggerReconnect(e);
    callErrorSafely(onError, e, std::move(stack));
  }

  void handleDone(std::uint64_t generation, const DoneCallback& onDone) {
    if (stale(generation)) return;
    handshakeWatchdog_.cancel();
    lastError_ = clock().bootNow();
    lastEventFailed_ = true;
    info("stream onDone");
    // An end without an error is an outage like any other; onReconnecting then receives a null
    // error.
    triggerReconnect(nullptr);
    if (onDone) {
      auto guard = guarded(log_, "onDisconnected", [onDone] { return onDone(); });
    }
  }

  // ---- watchdogs

  void scheduleHandshakeWatchdog(std::uint64_t generation) {
    handshakeWatchdog_.cancel();
    if (stopped_ || reconnecting_) return;
    std::weak_ptr<ResilientGrpcStream> weak = this->shared_from_this();
    handshakeWatchdog_ = clock().after(kHandshakeTimeout, [weak, generation] {
      if (auto me = weak.lock()) me->handshakeTimedOut(generation);
    });
  }

  void handshakeTimedOut(std::uint64_t generation) {
    // Any message counts as an answer, a disconnect included. The generation keeps a watchdog of
    // an earlier connect from ending the present one.
    if (stopped_ || reconnecting_ || connectGeneration_ != generation || !subscription_ || gotStreamEvent_) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kHandshakeTimeout).count();
    error(fmt::format("handshake watchdog fired timeout={}s connectGeneration={} attempt={} hasSubscription={}",
                      seconds, generation, reconnectAttempt_, flag(subscription_ != nullptr)));
    lastError_ = clock().bootNow();
    lastEventFailed_ = true;
    auto failure = std::make_exception_ptr(StreamTimeoutError(
        fmt::format("gRPC stream handshake timeout: no stream event for {}s", seconds), kHandshakeTimeout));
    triggerReconnect(failure);
    callErrorSafely(errorCallback(), failure, platform::currentStackTrace());
  }

  void scheduleIdleWatchdog() {
    idleWatchdog_.cancel();
    // Armed only once the stream has delivered a connect action, then anew with each later message
    // that is not a disconnect. A message type whose StreamActionOf yields only `other` gets no
    // idle watchdog at all.
    if (stopped_ || !sawConnect_) return;
    std::weak_ptr<ResilientGrpcStream> weak = this->shared_from_this();
    idleWatchdog_ = clock().after(kIdleTimeout, [weak] {
      if (auto me = weak.lock()) me->idleTimedOut();
    });
  }

  void idleTimedOut() {
    // Measures the silence again in boot time instead of relying on the timer. With the last
    // message at 100 s, firing at 120 s gives 20 s, which is not below the limit, so the stream is
    // given up; a message at 105 s would leave 15 s and nothing happens.
    if (stopped_ || reconnecting_ || !lastEvent_ || clock().bootNow() - *lastEvent_ < kIdleTimeout) return;
    lastError_ = clock().bootNow();
    lastEventFailed_ = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kIdleTimeout).count();
    auto failure = std::make_exception_ptr(
        StreamTimeoutError(fmt::format("gRPC stream idle timeout: no onData for {}s", seconds), kIdleTimeout));
    triggerReconnect(failure);
    callErrorSafely(errorCallback(), failure, platform::currentStackTrace());
  }

  // ---- reconnects

  void triggerReconnect(std::exception_ptr failure) {
    if (stopped_) {
      info("triggerReconnect skip: stopped=true");
      return;
    }
    // An armed reconnect stands; a further failure neither shortens nor lengthens its delay.
    if (reconnecting_) {
      info(fmt::format("triggerReconnect skip: already reconnecting=true stopped={} hasTimer={}", flag(stopped_),
                       flag(reconnectTimer_.isActive())));
      return;
    }
    reconnecting_ = true;
    idleWatchdog_.cancel();
    handshakeWatchdog_.cancel();
    const std::uint64_t generation = ++connectGeneration_;
    {
      // The cancel is started but not awaited, as this function is no coroutine. Its future is
      // kept because the cancel can take up to 9 s, longer than the first delay of 2 s.
      kit::Completer<void> cancelled;
      pendingCancel_ = cancelled.future();
      auto driver = kit::detail::settleFrom(cancelSubscription("trigger_reconnect"), cancelled.state());
    }
    const kit::Duration delay = backoff_.nextDelay(clock().bootNow());
    reconnectAttempt_ = backoff_.attempts();
    info(fmt::format("triggerReconnect schedule delayMs={} attempt={} stopped={} lastEvent={} lastError={}",
                     delay.count(), reconnectAttempt_, flag(stopped_), timeText(lastEvent_), timeText(lastError_)));
    std::weak_ptr<ResilientGrpcStream> weak = this->shared_from_this();
    reconnectTimer_ = clock().after(delay, [weak, generation] {
      if (auto me = weak.lock()) auto driver = me->reconnectTimerFired(generation);
    });
    // Comes last, so that an owner calling cancelReconnect from onReconnecting finds the timer
    // armed and cancels it. Announced earlier, the timer would be armed after that call.
    markReconnecting(std::move(failure));
  }

  kit::Task<void> reconnectTimerFired(std::uint64_t generation) {
    // Runs outside the lifecycle queue. The generation and the single running connect keep it
    // apart from a stop or reconnectNow going on at the same time.
    auto self = this->shared_from_this();
    info(fmt::format("reconnectTimer fired stopped={} nextAttempt={}", flag(stopped_), reconnectAttempt_ + 1));
    if (stopped_) co_return;
    if (pendingCancel_) {
      // Copied, because pendingCancel_ may be replaced while this coroutine waits.
      auto cancelled = *pendingCancel_;
      co_await cancelled;
    }
    if (stale(generation)) co_return;
    backoff_.onTimerFired(clock().bootNow());
    reconnectAttempt_ = backoff_.attempts();
    info(fmt::format("reconnectTimer connecting attempt={}", reconnectAttempt_));
    // Cleared only after the stale check, and just before the connect, which would otherwise skip
    // itself.
    reconnecting_ = false;
    // Timer connects never report connected or disconnected.
    co_await connectOnce({dataCallback(), errorCallback(), nullptr, nullptr});
  }

  void markReconnecting(std::exception_ptr failure) {
    if (outageNotified_) return;
    // Stays set through all failed reconnects until a message arrives, which is what limits the
    // owner to one call per outage. It is set before the callback, so a nested failure does not
    // announce the outage again.
    outageNotified_ = true;
    if (!callbacks_.onReconnecting) return;
    try {
      callbacks_.onReconnecting(std::move(failure));
    } catch (...) {
      error(fmt::format("onReconnecting callback failed error={} stack={}",
                        describeStreamError(std::current_exception()), platform::currentStackTrace()));
    }
  }

  void markRecovered() {
    if (!outageNotified_) return;
    outageNotified_ = false;
    if (!callbacks_.onRecovered) return;
    try {
      callbacks_.onRecovered();
    } catch (...) {
      error(fmt::format("onRecovered callback failed error={} stack={}", describeStreamError(std::current_exception()),
                        platform::currentStackTrace()));
    }
  }

  // ---- guarded owner callbacks and bounded shutdowns

  void callErrorSafely(const ErrorCallback& onError, std::exception_ptr failure, std::string stack) {
    if (!onError) return;
    // Not awaiting the handler lets an owner await stop() inside onError. The stop waits for the
    // current turn, and that turn may be waiting for the connect that reported the error, so
    // awaiting the handler would lock all three.
    auto guard = guarded(log_, "onError", [onError, failure, stack] { return onError(failure, stack); });
  }

  // Runs an owner's callback without waiting for it; what it throws, now or later, is logged.
  static kit::Task<void> guarded(connection::ConnectionLog log, std::string name,
                                 std::function<kit::Task<void>()> callback) {
    // Static and given its own copy of the log, so a slow callback may outlast the wrapper.
    std::exception_ptr failure;
    try {
      co_await callback();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log.error(fmt::format("{} callback failed error={} stack={}", name, describeStreamError(failure),
                            platform::currentStackTrace()),
                kTag);
    }
  }

  kit::Task<void> cancelSubscription(std::string reason) {
    auto self = this->shared_from_this();
    // Whoever comes first takes the subscription; a second caller finds null and returns at once,
    // although the cancel may still be running. The reconnect timer therefore waits on
    // pendingCancel_ instead of calling this again.
    auto subscription = std::exchange(subscription_, nullptr);
    if (!subscription) co_return;
    // Remembered before the wait, as channel_ may hold another connect's channel by the time the
    // cancel has failed.
    ChannelPtr remembered = channel_;
    bool cancelled = false;
    std::string why = "timeout";
    try {
      cancelled = co_await kit::withTimeout(subscription->cancel(), kGraceLimit);
    } catch (...) {
      why = describeStreamError(std::current_exception());
    }
    if (cancelled) {
      info("subscription cancel ok reason=" + reason);
      co_return;
    }
    // A subscription that cannot be cancelled is ended by closing the whole channel under it.
    warning(fmt::format("subscription cancel timeout/fail reason={} error={}", reason, why));
    if (channel_ == remembered) channel_.reset();
    co_await shutdownChannel(remembered, "subscription_cancel_" + reason);
  }

  // Never throws; a channel that does not close in time is dropped anyway.
  kit::Task<void> shutdownChannel(ChannelPtr channel, std::string reason) {
    if (!channel) co_return;
    auto self = this->shared_from_this();
    bool closed = false;
    std::string why = "timeout";
    try {
      closed = co_await kit::withTimeout(channel->shutdown(), kGraceLimit);
    } catch (...) {
      why = describeStreamError(std::current_exception());
    }
    if (closed) {
      info("channel shutdown ok reason=" + reason);
      co_return;
    }
    warning(fmt::format("channel shutdown timeout/fail reason={} error={}", reason, why));
    bool terminated = false;
    // Reset, so that the last warning does not show the shutdown's error as the reason terminate
    // failed.
    why = "timeout";
    try {
      terminated = co_await kit::withTimeout(channel->terminate(), kGraceLimit);
    } catch (...) {
      why = describeStreamError(std::current_exception());
    }
    if (terminated) {
      info("channel terminate ok reason=" + reason);
    } else {
      warning(fmt::format("channel terminate failed reason={} error={}", reason, why));
    }
  }

  static constexpr const char* kTag = "grpc.resilient";

  const StreamIdentity identity_;
  ChannelFactory channelFactory_;
  StreamFactory streamFactory_;
  DataCallback defaultOnData_;
  ErrorCallback defaultOnError_;
  connection::ConnectionLog log_;

  // Read at the time of use by the watchdogs and outage calls, whereas a stream's own handlers are
  // fixed when it connects.
  Callbacks callbacks_;
  // Null while a connect is still creating its channel, and after a stop.
  ChannelPtr channel_;
  std::shared_ptr<StreamSubscription> subscription_;
  kit::Timer reconnectTimer_;
  kit::Timer handshakeWatchdog_;
  kit::Timer idleWatchdog_;
  std::optional<kit::MonoTime> lastEvent_;  // boot time, so a sleep ages it
  std::optional<kit::MonoTime> lastError_;
  // Set by a stream error, a stream end or a watchdog, and cleared by the next message or a stop.
  bool lastEventFailed_ = false;
  bool stopped_ = false;
  bool reconnecting_ = false;
  bool sawConnect_ = false;
  bool gotStreamEvent_ = false;
  bool outageNotified_ = false;
  int reconnectAttempt_ = 0;
  app::GrpcStreamReconnectBackoff backoff_;
  // Only ever goes up, so a number held by an old continuation cannot become current again.
  std::uint64_t connectGeneration_ = 0;
  kit::SingleFlight<void> connects_;
  std::optional<kit::SharedFuture<void>> pendingCancel_;
  // End of the lifecycle queue: the future of the last turn queued. The constructor replaces the
  // empty value before anything can wait on it.
  kit::SharedFuture<void> tail_{nullptr};
  std::optional<kit::SharedFuture<void>> inFlightReconnect_;
};

}  // namespace yarv
