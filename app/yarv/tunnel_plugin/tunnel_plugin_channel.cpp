/*
 * Turns typed calls into messages on the native control channel and the replies back into values
 * or errors. A call packs its arguments into a map, passes through one shared send step and has
 * its reply read by a small converter; a failed reply becomes the error of the returned struct
 * instead of an exception. Stage events take another path, with one native listen fanned out to
 * many listeners, while control-stream events get a listen per subscriber. A process-wide holder
 * keeps the channel and its messenger, which has to be set before the channel is first created.
 */
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

#include <algorithm>
#include <limits>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"

namespace yarv {

namespace {

using uiengine::MethodResult;
using uiengine::Value;
using uiengine::ValueMap;

// Compares addresses, not text, to find the first item, so repeated values keep their comma: {"a",
// "a"} gives "a,a". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (&item != &items.front()) out += ',';
    out += item;
  }
  return out;
}

// Integers go out in the narrowest width that holds them, as the codec's senders do.
Value integer(int64_t v) {
  // Both bounds are inclusive: 2147483647 goes out as 32 bits, 2147483648 as 64. The receiver must
  // therefore accept either width for the same key.
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
    return Value(static_cast<int32_t>(v));
  return Value(v);
}

template <typename T>
TunnelCall<T> failed(const MethodResult& result) {
  // The value stays default-constructed, so callers have to check ok() before reading it.
  TunnelCall<T> call;
  call.error = result.error();
  return call;
}

// Only a boolean true is true; no answer or another type is false.
TunnelCall<bool> boolAnswer(const MethodResult& result) {
  // Keeps a failed call apart from a refusal: the first carries an error, the second is ok() with
  // value false.
  if (!result.ok()) return failed<bool>(result);
  const bool* answer = result.value().template as<bool>();
  return {answer != nullptr && *answer, std::nullopt};
}

}  // namespace

// Shared state behind all stage listeners. The channel object owns it; event handlers and returned
// subscriptions hold it weakly, so those that outlive the channel find nothing and do nothing.
struct TunnelPluginChannel::StageBroadcast {
  kit::detail::ListenerList<VpnStage> listeners;
  uiengine::EventSubscription subscription;
};

TunnelPluginChannel::TunnelPluginChannel(uiengine::BinaryMessenger* messenger)
    : messenger_(messenger), stages_(std::make_shared<StageBroadcast>()) {}

TunnelPluginChannel::~TunnelPluginChannel() = default;

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::initialize(std::string serviceName) {
  ValueMap args;
  args.append("localizedDescription", Value(serviceName));
  args.append("win32ServiceName", Value(serviceName));
  auto pending = send("initialize", Value(std::move(args)));
  MethodResult result = co_await pending;
  // Any reply without an error counts as success, whatever its value, unlike the calls read
  // through boolAnswer.
  if (!result.ok()) co_return failed<bool>(result);
  co_return TunnelCall<bool>{true, std::nullopt};
}

kit::Subscription TunnelPluginChannel::vpnStageSnapshot(std::function<void(const VpnStage&)> listener) {
  std::shared_ptr<StageBroadcast> broadcast = stages_;
  // Added before the native listen starts, so an event delivered during the start already finds
  // this listener. With no messenger the listener is still registered but receives nothing from
  // the channel.
  auto entry = std::make_shared<kit::Subscription>(broadcast->listeners.add(std::move(listener)));
  // A second listener finds the listen active and joins it; after the last one has left, the next
  // call opens a new listen.
  if (messenger_ != nullptr && !broadcast->subscription.active()) {
    uiengine::EventChannel channel(*messenger_, wgstageChannelName());
    uiengine::EventHandlers handlers;
    handlers.onEvent = [weak = std::weak_ptr<StageBroadcast>(broadcast)](Value event) {
      if (auto held = weak.lock()) held->listeners.notify(vpnStageFromValue(event));
    };
    broadcast->subscription = channel.listen(std::move(handlers));
  }
  return kit::Subscription([weak = std::weak_ptr<StageBroadcast>(broadcast), entry] {
    // The own entry must go first, or the list would never look empty here. With two listeners,
    // cancelling one leaves the listen running and cancelling the other ends it.
    entry->cancel();
    if (auto held = weak.lock(); held && held->listeners.empty()) held->subscription.cancel();
  });
}

QCoro::Task<MethodResult> TunnelPluginChannel::send(std::string method, Value arguments) {
  // Without an engine each request ends as an ordinary missing plug-in error, so the callers need
  // no null check of their own.
  if (messenger_ == nullptr) co_return MethodResult::missingPlugin(wgcontrolChannelName(), method);
  // Lives in the coroutine frame, so it stays valid until the reply has arrived.
  uiengine::MethodChannel channel(*messenger_, wgcontrolChannelName());
  auto pending = channel.call(method, std::move(arguments));
  MethodResult result = co_await pending;
  co_return result;
}

// Lists travel as comma-joined text, and the MTU is the fixed constant, not a field of the
// arguments.
ValueMap TunnelPluginChannel::sshStartMap(const SshStartArguments& a) {
  ValueMap map;
  map.append("endpoint", Value(a.endpoint));
  map.append("clientVirtualIp", Value(a.clientVirtualIp));
  map.append("generation", integer(a.generation));
  map.append("hostKey", Value(a.hostKey));
  map.append("serviceVirtualIp", Value(a.serviceVirtualIp));
  map.append("proxyCidrs", Value(joined(a.proxyCidrs)));
  map.append("dnsServers", Value(joined(a.dnsServers)));
  map.append("managerIps", Value(joined(a.managerIps)));
  map.append("mtu", Value(kTunnelMtu));
  // The entry is left out rather than sent empty; its absence is what tells the tunnel service
  // that no key was supplied.
  if (!a.clientPrivateKey.empty())
    map.append("clientPrivateKey", Value(uiengine::Bytes(a.clientPrivateKey.begin(), a.clientPrivateKey.end())));
  return map;
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::stopVpn(bool preserveConnectionIntent) {
  ValueMap args;
  args.append("preserveConnectionIntent", Value(preserveConnectionIntent));
  auto pending = send("stop", Value(std::move(args)));
  MethodResult result = co_await pending;
  co_return boolAnswer(result);
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::sshStop(std::string reason) {
  ValueMap args;
  args.append("reason", Value(std::move(reason)));
  auto pending = send("sshStop", Value(std::move(args)));
  MethodResult result = co_await pending;
  co_return boolAnswer(result);
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::startSshTunnel(SshStartArguments arguments) {
  auto pending = send("sshStart", Value(sshStartMap(arguments)));
  MethodResult result = co_await pending;
  co_return boolAnswer(result);
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::sshStreamState(int64_t generation, std::string state) {
  ValueMap args;
  args.append("state", Value(std::move(state)));
  args.append("generation", integer(generation));
  auto pending = send("sshStreamState", Value(std::move(args)));
  MethodResult result = co_await pending;
  co_return boolAnswer(result);
}

QCoro::Task<TunnelCall<VpnStage>> TunnelPluginChannel::stage() {
  auto pending = send("stage", Value());
  MethodResult result = co_await pending;
  if (!result.ok()) co_return failed<VpnStage>(result);
  // The same conversion serves the event stream, so a polled stage and a pushed one read alike.
  co_return TunnelCall<VpnStage>{vpnStageFromValue(result.value()), std::nullopt};
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::stopTrafficCounter() {
  auto pending = send("stopTrafficCounter", Value());
  MethodResult result = co_await pending;
  // True means only that the native side replied without an error; the content of the reply is
  // ignored.
  if (!result.ok()) co_return failed<bool>(result);
  co_return TunnelCall<bool>{true, std::nullopt};
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::startTrafficCounter() {
  auto pending = send("startTrafficCounter", Value());
  MethodResult result = co_await pending;
  if (!result.ok()) co_return failed<bool>(result);
  co_return TunnelCall<bool>{true, std::nullopt};
}

// The private key goes out as raw bytes and is present even when empty. The MTU comes from the
// arguments here, unlike in the SSH map, while the keep-alive is the fixed constant.
ValueMap TunnelPluginChannel::wireGuardApplyMap(const WireGuardApplyArguments& a) {
  ValueMap map;
  map.append("privateKey", Value(uiengine::Bytes(a.privateKey.begin(), a.privateKey.end())));
  map.append("peerPublicKey", Value(a.peerPublicKey));
  map.append("endpointIp", Value(a.endpointIp));
  map.append("endpointPort", integer(a.endpointPort));
  map.append("clientAddress", Value(a.clientAddress));
  map.append("allowedIps", Value(joined(a.allowedIps)));
  map.append("serviceVirtualIp", Value(a.serviceVirtualIp));
  map.append("dnsServers", Value(joined(a.dnsServers)));
  map.append("managerIps", Value(joined(a.managerIps)));
  map.append("mtu", integer(a.mtu));
  map.append("persistentKeepalive", Value(kPersistentKeepalive));
  map.append("generation", integer(a.generation));
  return map;
}

QCoro::Task<TunnelCall<bool>> TunnelPluginChannel::applyWireGuardConfig(WireGuardApplyArguments arguments) {
  // The map takes its own copy of the key, so it has to be built before the fill below; the other
  // way round, zeros would be sent. The fill clears this coroutine's parameter, not a vector the
  // caller still holds.
  Value map(wireGuardApplyMap(arguments));
  std::fill(arguments.privateKey.begin(), arguments.privateKey.end(), uint8_t{0});
  auto pending = send("wgApplyConfig", std::move(map));
  MethodResult result = co_await pending;
  co_return boolAnswer(result);
}

QCoro::Task<TunnelCall<ValueMap>> TunnelPluginChannel::sshGetState() {
  auto pending = send("sshGetState", Value(ValueMap{}));
  MethodResult result = co_await pending;
  if (!result.ok()) co_return failed<ValueMap>(result);
  // A reply that is not a map still counts as a successful call, with an empty map as its value.
  co_return TunnelCall<ValueMap>{GrpcEventStream::eventMap(result.value()), std::nullopt};
}

QCoro::Task<TunnelCall<std::optional<std::string>>> TunnelPluginChannel::sshGetPublicKey() {
  auto pending = send("sshGetPublicKey", Value(ValueMap{}));
  MethodResult result = co_await pending;
  if (!result.ok()) co_return failed<std::optional<std::string>>(result);
  // A reply of another type reads as no key, without an error; an empty text is still returned as
  // a present value.
  const std::string* key = result.value().string();
  co_return TunnelCall<std::optional<std::string>>{key ? std::optional<std::string>(*key) : std::nullopt, std::nullopt};
}

QCoro::Task<TunnelCall<ValueMap>> TunnelPluginChannel::getState() {
  auto pending = send("getState", Value());
  MethodResult result = co_await pending;
  if (!result.ok()) co_return failed<ValueMap>(result);
  co_return TunnelCall<ValueMap>{GrpcEventStream::eventMap(result.value()), std::nullopt};
}

QCoro::Task<TunnelCall<std::optional<std::string>>> TunnelPluginChannel::getLastStartError() {
  // Completes without touching the messenger, so it is ok() even when there is no engine.
  co_return TunnelCall<std::optional<std::string>>{};
}

std::optional<GrpcEventStream> TunnelPluginChannel::grpcStream() const {
  // The stream's constructor takes a reference, so a null messenger must be turned away here.
  if (messenger_ == nullptr) return std::nullopt;
  return GrpcEventStream(*messenger_);
}

// Entries whose key is not text are dropped: {"a": 1, 2: 3} becomes {"a": 1}. State replies go
// through here as well as stream events.
ValueMap GrpcEventStream::eventMap(const Value& event) {
  ValueMap out;
  if (const ValueMap* map = event.map()) {
    for (const auto& entry : map->entries())
      if (const std::string* key = entry.key.string()) out.append(Value(*key), entry.value);
  }
  return out;
}

kit::Subscription GrpcEventStream::listen(Handlers handlers) const {
  uiengine::EventChannel channel(*messenger_, grpcStreamChannelName());
  uiengine::EventHandlers events;
  // Both callbacks share one copy of the handlers, which does not depend on this stream object;
  // the stream may go away while the listen continues. Either handler may be left unset.
  auto shared = std::make_shared<Handlers>(std::move(handlers));
  events.onEvent = [shared](Value event) {
    if (shared->onEvent) shared->onEvent(eventMap(event));
  };
  events.onError = [shared](uiengine::PlatformError error) {
    if (shared->onError) shared->onError(error);
  };
  auto subscription = std::make_shared<uiengine::EventSubscription>(channel.listen(std::move(events)));
  return kit::Subscription([subscription] { subscription->cancel(); });
}

uiengine::BinaryMessenger*& TunnelPlugin::messenger() {
  static uiengine::BinaryMessenger* current = nullptr;
  return current;
}

std::unique_ptr<TunnelPluginChannel>& TunnelPlugin::slot() {
  static std::unique_ptr<TunnelPluginChannel> channel;
  return channel;
}

// A channel copies the messenger pointer when it is built, so one made too early would keep
// answering with missing plug-in errors; the reset lets the next registerWith() build a new one.
// Setting the same pointer again keeps the channel and its listeners.
void TunnelPlugin::useMessenger(uiengine::BinaryMessenger* messenger) {
  // A new messenger (a fresh start in the same process) needs a channel of its
  // own. Ending the old one is safe even when its messenger is gone already: its
  // stage listen reaches the messenger only through a guarded pointer.
  if (slot() && TunnelPlugin::messenger() != messenger) slot().reset();
  TunnelPlugin::messenger() = messenger;
}

// The reference is valid only until useMessenger() brings a different messenger, so fetch it again
// for each use instead of storing it.
TunnelPluginChannel& TunnelPlugin::registerWith() {
  auto& channel = slot();
  if (!channel) channel = std::make_unique<TunnelPluginChannel>(messenger());
  return *channel;
}

}  // namespace yarv
