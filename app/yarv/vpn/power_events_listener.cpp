/*
 * Subscribes to the engine's power channel and turns a "resume" event into a call on the desktop
 * VPN service. The subscription, the listening flag and the log sink sit in one process-wide state
 * that the static methods share. The service is looked up anew for each resume, so the listener
 * may be started before the service is registered.
 */
#include "app/yarv/vpn/power_events_listener.h"

#include <QString>

#include <memory>

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/connection/control/vpn_service.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "ui_engine/channels/event_channel.h"

namespace yarv {

namespace {

constexpr char kTag[] = "win.power";

struct PowerState {
  bool listening = false;
  uiengine::EventSubscription subscription;
  std::function<void(bool warning, const std::string& text)> sink;
};

PowerState& power() {
  // Allocated and not freed, so no static destructor runs at exit while an event or a log line
  // could still use it.
  static PowerState* state = new PowerState();  // lives as long as the process
  return *state;
}

void writeLine(bool warning, const std::string& text) {
  if (power().sink) {
    power().sink(warning, text);
    return;
  }
  const QString line = QString::fromStdString(text);
  if (warning)
    app::logUtil().warning(line, QString::fromLatin1(kTag));
  else
    app::logUtil().info(line, QString::fromLatin1(kTag));
}

}  // namespace

void PowerEventsListener::initialize(uiengine::BinaryMessenger& messenger) {
  PowerState& state = power();
  // A second call returns here, so one resume does not reach the service twice.
  if (state.listening) return;
  state.listening = true;
  uiengine::EventChannel channel(messenger, kChannel);
  uiengine::EventHandlers handlers;
  handlers.onEvent = [](uiengine::Value event) { onPowerEvent(event); };
  // An error event leaves the subscription in place.
  handlers.onError = [](uiengine::PlatformError error) {
    writeLine(true, "Power event error: " + error.code + (error.message.empty() ? "" : ": " + error.message));
  };
  state.subscription = channel.listen(std::move(handlers));
  writeLine(false, "Power event listener started");
}

void PowerEventsListener::onPowerEvent(const uiengine::Value& event) {
  const std::string* text = event.as<std::string>();
  // A value that is not a string gives a null pointer and is ignored, as is other text.
  if (text != nullptr && *text == "resume") onSystemResume();
}

void PowerEventsListener::onSystemResume() {
  auto& locator = kit::Locator::instance();
  if (!locator.isRegistered<connection::VpnService>()) return;
  // The cast gives null for another implementation of the service, and the resume is then dropped.
  auto service = std::dynamic_pointer_cast<DesktopVpnService>(locator.find<connection::VpnService>());
  if (service) service->onSystemResume();
}

void PowerEventsListener::setLogSink(std::function<void(bool warning, const std::string& text)> sink) {
  power().sink = std::move(sink);
}

void PowerEventsListener::resetForTests() {
  // The log sink stays in place; a test that set one has to clear it itself.
  power().subscription.cancel();
  power().listening = false;
}

}  // namespace yarv
