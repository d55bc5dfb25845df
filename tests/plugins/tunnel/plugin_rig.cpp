/*
 * Puts the plug-in and the application's channel ends in one process, joined by two linked
 * messengers, so that a call passes through the channel layer and its answer returns on the Qt
 * loop. The constructor registers the plug-in on the runner side and then listens to both event
 * channels on the application side, storing what arrives for the tests to read. Waiting goes
 * through waitFor, which pumps the loop and moves the virtual clock; a call made with start is
 * answered only while something pumps the loop.
 */
#include "tests/plugins/tunnel/plugin_rig.h"

#include <thread>

#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"

namespace testsupport {
namespace {

void ensureApplication() {
  // Qt allows one application object per process, so a second rig in the same program reuses the
  // first one's. The arguments are static because QCoreApplication keeps referring to them for as
  // long as it lives.
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tunnel_plugin_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole test program
}

}  // namespace

PluginRig::PluginRig(tunnelplugin::TunnelPluginOptions options) {
  ensureApplication();
  uiengine::BinaryMessenger::link(runnerSide_, appSide_);
  registry_ = std::make_unique<uiengine::PluginRegistry>(runnerSide_);
  // Replaces whatever clock the caller put in the options. The plug-in keeps a pointer into this
  // rig, which holds because clock_ is declared before registry_ and so outlives it.
  options.clock = &clock_;
  tunnelplugin::registerTunnelPlugin(registry_->registrarFor(tunnelplugin::kTunnelPluginName), std::move(options));
  uiengine::EventHandlers stageHandlers;
  stageHandlers.onEvent = [this](uiengine::Value event) {
    // An event that is no text leaves a marker in the list, so a test comparing stages fails on it
    // instead of missing it.
    stages_.push_back(event.string() != nullptr ? *event.string() : "<not a text>");
  };
  stageSubscription_ = uiengine::EventChannel(appSide_, yarv::wgstageChannelName()).listen(std::move(stageHandlers));
  uiengine::EventHandlers streamHandlers;
  streamHandlers.onEvent = [this](uiengine::Value event) { streamEvents_.push_back(std::move(event)); };
  streamSubscription_ =
      uiengine::EventChannel(appSide_, yarv::grpcStreamChannelName()).listen(std::move(streamHandlers));
  waitFor([] { return false; }, std::chrono::milliseconds(50));  // the listens arrive
}

PluginRig::~PluginRig() {
  // The handlers write to stages_ and streamEvents_, which are destroyed before the subscriptions,
  // being declared after them; hence the explicit cancel.
  stageSubscription_.cancel();
  streamSubscription_.cancel();
  registry_.reset();
  waitFor([] { return false; }, std::chrono::milliseconds(20));
}

std::shared_ptr<std::optional<uiengine::MethodResult>> PluginRig::start(const std::string& method,
                                                                        uiengine::Value arguments) {
  // Shared with the callback, so an answer that comes after the time limit still has somewhere to
  // go once this function has returned.
  auto result = std::make_shared<std::optional<uiengine::MethodResult>>();
  uiengine::MethodChannel(appSide_, yarv::wgcontrolChannelName())
      .invokeMethod(method, arguments, [result](uiengine::MethodResult r) { *result = std::move(r); });
  return result;
}

uiengine::MethodResult PluginRig::call(const std::string& method, uiengine::Value arguments,
                                       std::chrono::milliseconds limit, const std::string& channel) {
  auto result = std::make_shared<std::optional<uiengine::MethodResult>>();
  uiengine::MethodChannel(appSide_, channel.empty() ? yarv::wgcontrolChannelName() : channel)
      .invokeMethod(method, arguments, [result](uiengine::MethodResult r) { *result = std::move(r); });
  if (!waitFor([&] { return result->has_value(); }, limit)) {
    return uiengine::MethodResult::failure({"TEST_TIMEOUT", method + " got no answer", uiengine::Value()});
  }
  return std::move(**result);
}

bool PluginRig::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto last = Clock::now();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto now = Clock::now();
    // Adds only the real time passed since the last round, so a jump made by the test is kept.
    clock_.advance(std::chrono::duration_cast<kit::Duration>(now - last));
    last = now;
  }
}

uiengine::Value wireGuardApplyArguments(const std::vector<std::uint8_t>& privateKey, const std::string& peerPublicKey,
                                        std::int64_t generation) {
  using uiengine::Value;
  return Value(uiengine::ValueMap{{"privateKey", Value(uiengine::Bytes(privateKey.begin(), privateKey.end()))},
                                  {"peerPublicKey", Value(peerPublicKey)},
                                  {"endpointIp", "10.99.0.2"},
                                  {"endpointPort", Value(std::int32_t{51821})},
                                  {"clientAddress", "10.100.0.2/32"},
                                  {"allowedIps", "10.100.0.0/24"},
                                  {"serviceVirtualIp", "10.100.0.1"},
                                  {"dnsServers", "10.100.0.53"},
                                  {"managerIps", ""},
                                  {"mtu", Value(std::int32_t{1280})},
                                  {"persistentKeepalive", Value(std::int32_t{15})},
                                  {"generation", Value(generation)}});
}

}  // namespace testsupport
