// The application's listener of the runner's "power_events" channel: every
// "resume" goes to the platform VPN service, which restarts what a suspend may
// have broken. Started once, it listens until the process ends.
#pragma once

#include <functional>
#include <string>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/codec/value.h"

namespace yarv {

class PowerEventsListener {
 public:
  static constexpr const char* kChannel = "power_events";

  // Subscribes once per process on `messenger` (the engine's).
  static void initialize(uiengine::BinaryMessenger& messenger);
  static void onPowerEvent(const uiengine::Value& event);
  // Hands a resume to the registered VPN service when it is the platform one;
  // dropped before one is registered.
  static void onSystemResume();

  // Where the lines go (tag "win.power"); unset: the application log.
  static void setLogSink(std::function<void(bool warning, const std::string& text)> sink);
  // Ends the subscription and forgets the flag (tests).
  static void resetForTests();
};

}  // namespace yarv
