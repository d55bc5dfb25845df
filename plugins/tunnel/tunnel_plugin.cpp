/*
 * Serves the application's tunnel channels by passing method calls to the tunnel service and its
 * state events back as stages. A call arrives at the core, which builds a request, obtains a
 * connection from the link, awaits the reply in a coroutine and answers the caller. Service events
 * run beside this: they update the remembered state, emit a stage and settle WireGuard applies
 * still waiting for their outcome. The plug-in object attaches the core's handlers when it is made
 * and detaches them when it goes, while unfinished coroutines may keep the core alive a little
 * longer.
 */
#include "plugins/tunnel/tunnel_plugin.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "plugins/tunnel/service_link.h"
#include "plugins/tunnel/service_requests.h"
#include "tunnel_service/config/secret_memory.h"
#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace tunnelplugin {
namespace {

using uiengine::MethodCall;
using uiengine::MethodReply;
using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueMap;

PlatformError connectionLost(const char* request) {
  return PlatformError{kConnectionLostCode, std::string("the tunnel service ended before it answered ") + request,
                       Value()};
}

// The caller's copy of the key goes as soon as the request holds it.
void wipeKey(Value& arguments, const char* key) {
  // Works on the caller's map in place, so it must run after the request has copied the key. A
  // missing key, or one of another type, is left alone.
  ValueMap* map = arguments.as<ValueMap>();
  Value* value = map != nullptr ? map->find(key) : nullptr;
  if (value == nullptr) return;
  if (auto* bytes = value->as<uiengine::Bytes>()) tunnelsvc::wipeBytes(bytes->data(), bytes->size());
  if (auto* text = value->as<std::string>()) tunnelsvc::wipeString(*text);
}

// Absent, null and non-text values all come back as nullopt, so a stop with a numeric reason is
// sent as a stop without one.
std::optional<std::string> textArgument(const Value& arguments, const char* key) {
  const ValueMap* map = arguments.map();
  const Value* value = map != nullptr ? map->find(key) : nullptr;
  if (value == nullptr || value->string() == nullptr) return std::nullopt;
  return *value->string();
}

// A WireGuard apply waiting for its tunnel's outcome.
struct ApplyWait {
  // The lowest generation whose events may settle this wait.
  std::uint64_t generation = 0;
  // Copies share one outcome: the time limit completes its own copy while the coroutine awaits
  // this one.
  kit::Completer<bool> done;
  kit::Timer limit;
};

// Held by shared_ptr because its coroutines outlive the calls that start them: each takes a strong
// reference for its duration, while handlers and timers hold weak ones, so they neither prolong
// its life nor touch it once it is gone.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(uiengine::BinaryMessenger& messenger, TunnelPluginOptions options)
      : control_(messenger, yarv::wgcontrolChannelName()),
        log_(messenger, yarv::tunnelLogChannelName()),
        stages_(messenger, yarv::wgstageChannelName()),
        stream_(messenger, yarv::grpcStreamChannelName()),
        clock_(options.clock),
        link_(ServiceLinkOptions{options.socketPath, options.starter, options.callerIsRoot, options.clock}) {}

  // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
  // object; handlers made there would never reach the core.
  void attach() {
    std::weak_ptr<Core> weak = weak_from_this();
    control_.setMethodCallHandler([weak](MethodCall call, MethodReply reply) {
      if (auto self = weak.lock()) self->onControl(std::move(call), std::move(reply));
    });
    log_.setMethodCallHandler([weak](MethodCall call, MethodReply reply) {
      if (auto self = weak.lock()) self->onLog(std::move(call), std::move(reply));
    });
    stages_.setStreamHandler(sinkKeeper(&Core::stageSink_));
    stream_.setStreamHandler(sinkKeeper(&Core::streamSink_));
    link_.setEventHandler([weak](const tunnelsvc::Message& event) {
      if (auto self = weak.lock()) self->onServiceEvent(event);
    });
    link_.setLostHandler([weak] {
      if (auto self = weak.lock()) self->onServiceLost();
    });
  }

  // Handlers are removed first, so nothing new comes in while the link closes. The link's shutdown
  // tells nobody, hence the explicit settling at the end: without it a WireGuard apply waiting for
  // its outcome would hang until its time limit.
  void detach() {
    control_.setMethodCallHandler(nullptr);
    log_.setMethodCallHandler(nullptr);
    stages_.setStreamHandler({});
    stream_.setStreamHandler({});
    trafficTimer_.cancel();
    link_.setEventHandler(nullptr);
    link_.setLostHandler(nullptr);
    link_.shutdown();
    settleWaits([](const ApplyWait&) { return std::optional<bool>(false); });
  }

 private:
  kit::Clock& clock() const { return clock_ != nullptr ? *clock_ : kit::processClock(); }

  // The member pointer lets one function serve both event channels. Cancelling stores an empty
  // sink, which the active() checks before each send then skip.
  uiengine::StreamHandler sinkKeeper(uiengine::EventSink Core::*slot) {
    std::weak_ptr<Core> weak = weak_from_this();
    uiengine::StreamHandler handler;
    handler.onListen = [weak, slot](const Value&, uiengine::EventSink sink) -> std::optional<PlatformError> {
      if (auto self = weak.lock()) (*self).*slot = std::move(sink);
      return std::nullopt;
    };
    handler.onCancel = [weak, slot](const Value&) -> std::optional<PlatformError> {
      if (auto self = weak.lock()) (*self).*slot = uiengine::EventSink();
      return std::nullopt;
    };
    return handler;
  }

  void onControl(MethodCall call, MethodReply reply) {
    // The reference stays valid although the branches move the arguments out, since the method
    // name itself is not moved. The coroutines take arguments and reply by value because they run
    // on after this function has returned.
    const std::string& method = call.method;
    if (method == "initialize") {
      reply.success();
    } else if (method == "wgApplyConfig") {
      applyWireGuard(std::move(call.arguments), std::move(reply));
    } else if (method == "sshStart") {
      applySsh(std::move(call.arguments), std::move(reply));
    } else if (method == "sshStreamState") {
      streamState(std::move(call.arguments), std::move(reply));
    } else if (method == "sshStop") {
      stop(textArgument(call.arguments, "reason"), std::move(reply));
    } else if (method == "stop") {
      // Always a user stop, whatever the arguments say, and therefore one that ends the service as
      // well.
      stop(std::string("user"), std::move(reply));
    } else if (method == "sshGetState" || method == "getState") {
      state(std::move(reply));
    } else if (method == "sshGetPublicKey") {
      publicKey(std::move(reply));
    } else if (method == "stage") {
      // Answered from the last stage emitted, without asking the service.
      reply.success(Value(lastCode_));
    } else if (method == "startTrafficCounter") {
      startTraffic();
      reply.success();
    } else if (method == "stopTrafficCounter") {
      trafficTimer_.cancel();
      reply.success();
    } else if (method == "setFileLoggingEnabled") {
      const ValueMap* map = call.arguments.map();
      const Value* enabled = map != nullptr ? map->find("enabled") : nullptr;
      link_.setLogging(enabled != nullptr ? enabled->toBool() : std::nullopt, textArgument(call.arguments, "logDir"));
      reply.success();
    } else {
      reply.notImplemented();
    }
  }

  void onLog(MethodCall call, MethodReply reply) {
    if (call.method != "setLoggingEnabled") {
      reply.notImplemented();
      return;
    }
    const ValueMap* map = call.arguments.map();
    const Value* enabled = map != nullptr ? map->find("enabled") : nullptr;
    // This channel carries no log folder, so only the switch is passed on.
    link_.setLogging(enabled != nullptr ? enabled->toBool() : std::nullopt, std::nullopt);
    reply.success();
  }

  // What both applies do first: build the request into `request` (the caller's
  // copy of the key goes at once) and connect to the service. Nothing, after
  // answering the caller with the failure, when either step fails.
  QCoro::Task<std::shared_ptr<ServiceConnection>> startApply(const char* provider, const char* keyName,
                                                             Value& arguments, tunnelsvc::Message& request,
                                                             MethodReply& reply) {
    // The three references point into the calling coroutine's frame. They stay valid across the
    // wait below because that coroutine is itself suspended until this one finishes.
    Request built = applyConfigRequest(provider, arguments);
    // Wiped before the result is looked at, so the key goes on a refused request as well.
    wipeKey(arguments, keyName);
    if (auto* error = std::get_if<PlatformError>(&built)) {
      reply.error(*error);
      co_return std::shared_ptr<ServiceConnection>();
    }
    request = std::move(std::get<tunnelsvc::Message>(built));
    auto connecting = link_.connect();
    ServiceLink::Connected linked = co_await connecting;
    if (auto* error = std::get_if<PlatformError>(&linked)) {
      // The request will not be sent, so its own copy of the key is cleared here.
      tunnelsvc::wipeBytes(request.blob.data(), request.blob.size());
      reply.error(*error);
      co_return std::shared_ptr<ServiceConnection>();
    }
    co_return std::get<std::shared_ptr<ServiceConnection>>(linked);
  }

  // The reply within kRequestAnswerLimit. Past it the connection is closed, so the
  // request (and every one behind it) ends as a lost connection does: a hung
  // service cannot hold its callers for ever.
  QCoro::Task<ServiceConnection::Reply> ask(std::shared_ptr<ServiceConnection> connection, tunnelsvc::Message message) {
    // The timer holds the connection weakly, so a pending limit does not keep a dropped connection
    // alive.
    std::weak_ptr<ServiceConnection> weak = connection;
    kit::Timer limit = clock().after(kRequestAnswerLimit, [weak] {
      if (auto open = weak.lock()) open->close();
    });
    auto sent = connection->request(std::move(message));
    ServiceConnection::Reply answer = co_await sent;
    // Needed on every answer: left running, the limit would later close a connection that had
    // answered in time and fail the requests then using it.
    limit.cancel();
    co_return answer;
  }

  // Answers at acceptance when it updates a connected WireGuard tunnel;
  // otherwise once that generation is connected (true) or failed (false), or
  // after kApplyAnswerLimit (false), so the caller meets a tunnel that is up.
  QCoro::Task<> applyWireGuard(Value arguments, MethodReply reply) {
    // Keeps the members valid across each wait below, even when the plug-in is destroyed
    // meanwhile.
    auto keep = shared_from_this();
    tunnelsvc::Message request;
    auto starting = startApply("wireguard", "privateKey", arguments, request, reply);
    std::shared_ptr<ServiceConnection> connection = co_await starting;
    if (!connection) co_return;
    // Read before the send, because the events of this very apply change lastState_. A connected
    // SSH tunnel does not count: switching to WireGuard has to wait for the new tunnel.
    const bool updatesConnected = lastState_ == "connected" && provider_ == "wireguard";
    // Watched from before the send: its events may come before the reply. The
    // limit counts from the send, so a service that never answers is covered too.
    auto wait = std::make_shared<ApplyWait>();
    // Without a usable generation the wait gets the largest value, so events of lower generations
    // cannot settle it by mistake. It then ends through its limit, a lost connection or detach.
    wait->generation = requestGeneration(request).value_or(std::numeric_limits<std::uint64_t>::max());
    waits_.push_back(wait);
    // Completed by the reply or by the limit, whichever comes first. The limit keeps running after
    // the reply and may complete it again, so a second completion must have no effect.
    kit::Completer<std::optional<ServiceConnection::Reply>> replied;
    wait->limit = clock().after(kApplyAnswerLimit, [done = wait->done, replied]() mutable {
      replied.complete(std::nullopt);
      done.complete(false);
    });
    connection->send(std::move(request), [replied](ServiceConnection::Reply answer) mutable {
      replied.complete(std::optional<ServiceConnection::Reply>(std::move(answer)));
    });
    auto replyArrived = replied.future();
    std::optional<ServiceConnection::Reply> answered = co_await replyArrived;
    // Nothing here means the limit ran out. That is answered as false and not as an error, and the
    // connection stays open, unlike in ask(). Every exit from here on must call forget(), or the
    // wait stays in the list.
    if (!answered) {
      forget(wait);
      reply.success(Value(false));
      co_return;
    }
    const ServiceConnection::Reply& answer = *answered;
    // An empty answer means the connection ended before the reply; a filled one may still be a
    // refusal. The two give the caller different error codes.
    if (!answer || !isOk(*answer)) {
      forget(wait);
      reply.error(answer ? refusalOf(*answer, "applyConfig") : connectionLost("applyConfig"));
      co_return;
    }
    provider_ = "wireguard";
    if (updatesConnected) {
      forget(wait);
      reply.success(Value(true));
      co_return;
    }
    auto outcome = wait->done.future();
    // Returns at once if the deciding event overtook the reply. False also covers a lost service,
    // the time limit and detach.
    const bool up = co_await outcome;
    forget(wait);
    reply.success(Value(up));
  }

  // Unlike the WireGuard apply, this does not wait for the tunnel to come up: the caller gets the
  // service's "accepted" flag, so success with false is possible and progress has to be followed
  // through the stages.
  QCoro::Task<> applySsh(Value arguments, MethodReply reply) {
    auto keep = shared_from_this();
    tunnelsvc::Message request;
    auto starting = startApply("ssh", "clientPrivateKey", arguments, request, reply);
    std::shared_ptr<ServiceConnection> connection = co_await starting;
    if (!connection) co_return;
    auto sent = ask(connection, std::move(request));
    ServiceConnection::Reply answer = co_await sent;
    if (!answer) {
      reply.error(connectionLost("applyConfig"));
    } else if (!isOk(*answer)) {
      reply.error(refusalOf(*answer, "applyConfig"));
    } else {
      provider_ = "ssh";
      reply.success(Value(answer->stringField("accepted") == "1"));
    }
  }

  // Without a service there is no stream to tell about: a fresh service
  // would take the report and change nothing that outlives it.
  QCoro::Task<> streamState(Value arguments, MethodReply reply) {
    auto keep = shared_from_this();
    Request built = streamStateRequest(arguments);
    if (auto* error = std::get_if<PlatformError>(&built)) {
      reply.error(*error);
      co_return;
    }
    // Uses current() and not connect(), so a report never starts a service.
    auto connection = link_.current();
    if (!connection) {
      reply.success(Value(true));
      co_return;
    }
    auto sent = ask(connection, std::move(std::get<tunnelsvc::Message>(built)));
    ServiceConnection::Reply answer = co_await sent;
    // Only a refusal is an error. A connection that ended before answering falls through to true,
    // as if no service had been running.
    if (answer && !isOk(*answer)) {
      reply.error(refusalOf(*answer, "streamState"));
      co_return;
    }
    reply.success(Value(true));
  }

  QCoro::Task<> stop(std::optional<std::string> reason, MethodReply reply) {
    auto keep = shared_from_this();
    auto connection = link_.current();
    if (!connection) {
      reply.success(Value(true));  // no service, no tunnel
      co_return;
    }
    const bool ends = stopEndsService(reason);
    // Marked before the request goes out, so that an apply arriving while the stop is unanswered
    // waits for the service to end instead of using the dying connection. A refusal takes the mark
    // back with keep().
    if (ends) link_.retire();
    auto sent = ask(connection, stopRequest(std::move(reason)));
    ServiceConnection::Reply answer = co_await sent;
    if (answer && !isOk(*answer)) {
      if (ends) link_.keep();
      reply.error(refusalOf(*answer, "stop"));
      co_return;
    }
    reply.success(Value(true));  // a service that ended took its tunnel down with it
  }

  QCoro::Task<> state(MethodReply reply) {
    auto keep = shared_from_this();
    auto connection = link_.current();
    if (!connection) {
      reply.success(freshStateAnswer());
      co_return;
    }
    auto sent = ask(connection, plainRequest("getState"));
    ServiceConnection::Reply answer = co_await sent;
    // This call never fails towards the application: a lost connection and a refusal both read as
    // an idle tunnel of generation 0.
    reply.success(answer && isOk(*answer) ? stateAnswer(*answer) : freshStateAnswer());
  }

  QCoro::Task<> publicKey(MethodReply reply) {
    auto keep = shared_from_this();
    // Connects where state() does not, so asking for the public key may start the service.
    auto connecting = link_.connect();
    ServiceLink::Connected linked = co_await connecting;
    if (auto* error = std::get_if<PlatformError>(&linked)) {
      reply.error(*error);
      co_return;
    }
    auto sent = ask(std::get<std::shared_ptr<ServiceConnection>>(linked), plainRequest("getPublicKey"));
    ServiceConnection::Reply answer = co_await sent;
    if (!answer) {
      reply.error(connectionLost("getPublicKey"));
    } else if (!isOk(*answer)) {
      reply.error(refusalOf(*answer, "getPublicKey"));
    } else {
      reply.success(Value(answer->stringField("publicKey")));
    }
  }

  void startTraffic() {
    // Makes the next sample a baseline: totals are reported, but increments are 0, so traffic from
    // before the counter started is not shown as a burst.
    trafficPrimed_ = false;
    std::weak_ptr<Core> weak = weak_from_this();
    trafficTimer_ = clock().every(kTrafficInterval, [weak] {
      if (auto self = weak.lock()) self->sampleTraffic();
    });
  }

  // One "getStats" of the running service; nothing while none runs.
  QCoro::Task<> sampleTraffic() {
    auto keep = shared_from_this();
    auto connection = link_.current();
    // One sample at a time: when an answer takes longer than the interval, the ticks in between
    // are skipped and no requests pile up.
    if (!connection || sampling_) co_return;
    sampling_ = true;
    auto sent = ask(connection, plainRequest("getStats"));
    ServiceConnection::Reply answer = co_await sent;
    sampling_ = false;
    // The counter may have been stopped during the wait, in which case the late answer is dropped.
    // Every early exit leaves the last totals alone, so the next increment covers the skipped time
    // too.
    if (!answer || !isOk(*answer) || !trafficTimer_.isActive()) co_return;
    const std::int64_t rx = answer->intField("rxBytes", 0);
    const std::int64_t tx = answer->intField("txBytes", 0);
    // Counters that went down belong to a new tunnel: all of it is new.
    const std::int64_t rxIncr = !trafficPrimed_ ? 0 : rx >= lastRx_ ? rx - lastRx_ : rx;
    // With 1000 as the last total, a new total of 1500 gives 500, while 200 gives 200. An unprimed
    // counter gives 0 for either.
    const std::int64_t txIncr = !trafficPrimed_ ? 0 : tx >= lastTx_ ? tx - lastTx_ : tx;
    lastRx_ = rx;
    lastTx_ = tx;
    trafficPrimed_ = true;
    ValueMap data;
    data.append("sentTotal", Value(tx));
    data.append("recvTotal", Value(rx));
    data.append("sentIncr", Value(txIncr));
    data.append("recvIncr", Value(rxIncr));
    data.append("connectedAtMs", Value(connectedAtMs_));
    ValueMap event;
    event.append("method", Value("updateTrafficStats"));
    event.append("data", Value(std::move(data)));
    // The last totals were stored above even when nobody listens, so a listener that joins later
    // gets the increment since the previous sample and not the sum of all it missed.
    if (streamSink_.active()) streamSink_.success(Value(std::move(event)));
  }

  // The stage is emitted before the waits are settled, so a listener is sent "connected" before
  // the apply that caused it is answered.
  void onServiceEvent(const tunnelsvc::Message& event) {
    if (event.type != "stateChanged") return;
    const std::string state = event.stringField("state");
    const auto generation = static_cast<std::uint64_t>(event.intField("generation", 0));
    lastState_ = state;
    // Set on the first "connected" only. A tunnel that reconnects keeps its start time, since
    // neither "reconnecting" nor "failed" clears it.
    if (state == "connected" && connectedAtMs_ == 0) connectedAtMs_ = clock().wallNowMs();
    if (state == "stopped" || state == "idle") {
      connectedAtMs_ = 0;
      provider_.clear();
    }
    if (auto code = stageCodeOf(state)) emitStage(*code);
    settleWaits([&](const ApplyWait& wait) -> std::optional<bool> {
      // Events of an older configuration say nothing about this apply. For a wait on generation 7,
      // "stopped" of generation 6 is ignored, while "connected" of 7 or 8 settles it as true.
      if (generation < wait.generation) return std::nullopt;
      if (state == "connected") return true;
      if (state == "failed" || state == "stopping" || state == "stopped") return false;
      // States such as "connecting" or "reconnecting" decide nothing, so the wait goes on.
      return std::nullopt;
    });
  }

  void onServiceLost() {
    lastState_.clear();
    provider_.clear();
    connectedAtMs_ = 0;
    settleWaits([](const ApplyWait&) { return std::optional<bool>(false); });
    // Avoids telling "disconnected" twice when the service reported its stop before it ended.
    if (lastCode_ != "disconnected") emitStage("disconnected");  // the tunnel went with its service
  }

  void emitStage(const std::string& code) {
    // Stored even without a listener, since the "stage" method answers from it.
    lastCode_ = code;
    if (stageSink_.active()) stageSink_.success(Value(code));
  }

  // The verdict returns nothing to leave a wait pending. Settled waits are not removed here; the
  // coroutine owning each one does that through forget(). The copied list holds shared pointers,
  // so a wait stays valid even if its owner forgets it during the loop.
  template <typename Verdict>
  void settleWaits(Verdict verdict) {
    auto waits = waits_;  // completing resumes callers, which may change the list
    for (const auto& wait : waits) {
      if (auto outcome = verdict(*wait)) wait->done.complete(*outcome);
    }
  }

  // Cancelling the limit matters as much as the removal: its callback would otherwise still fire
  // after the caller was answered.
  void forget(const std::shared_ptr<ApplyWait>& wait) {
    wait->limit.cancel();
    std::erase(waits_, wait);
  }

  uiengine::MethodChannel control_;
  uiengine::MethodChannel log_;
  uiengine::EventChannel stages_;
  uiengine::EventChannel stream_;
  uiengine::EventSink stageSink_;
  uiengine::EventSink streamSink_;
  // May be null; read it through clock(), which then falls back to the process clock.
  kit::Clock* clock_;
  ServiceLink link_;

  // Starts as "disconnected", so losing a service that never reported a state emits nothing.
  std::string lastCode_ = "disconnected";
  // The service's own word for its state, not the stage code; empty when no state is known.
  std::string lastState_;
  std::string provider_;  // of the configuration the service accepted last
  std::int64_t connectedAtMs_ = 0;
  std::vector<std::shared_ptr<ApplyWait>> waits_;

  kit::Timer trafficTimer_;
  bool sampling_ = false;
  // False until one sample has stored totals to compare with.
  bool trafficPrimed_ = false;
  std::int64_t lastRx_ = 0;
  std::int64_t lastTx_ = 0;
};

class TunnelPlugin final : public uiengine::Plugin {
 public:
  TunnelPlugin(uiengine::BinaryMessenger& messenger, TunnelPluginOptions options)
      : core_(std::make_shared<Core>(messenger, std::move(options))) {
    core_->attach();
  }
  // Dropping the pointer alone would not be enough: a coroutine may still hold the core, whose
  // handlers would then go on answering.
  ~TunnelPlugin() override { core_->detach(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

void registerTunnelPlugin(uiengine::PluginRegistrar& registrar, TunnelPluginOptions options) {
  registrar.addPlugin(std::make_unique<TunnelPlugin>(registrar.messenger(), std::move(options)));
}

}  // namespace tunnelplugin
