// The serving side of "power_events": while the application listens, the system's
// sleep and wake notices become the events "sleep" and "resume". Everything runs on
// the main loop, so cleanup needs no thread hop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/power/sleep_watch.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/event_channel.h"

namespace runner::power {

inline constexpr const char* kPowerEventsChannel = "power_events";

using SleepWatchFactory = std::function<std::unique_ptr<platform::SleepWatch>()>;

class PowerEventStreamHandler {
 public:
  explicit PowerEventStreamHandler(SleepWatchFactory makeWatch);
  ~PowerEventStreamHandler();
  PowerEventStreamHandler(const PowerEventStreamHandler&) = delete;
  PowerEventStreamHandler& operator=(const PowerEventStreamHandler&) = delete;

  // Keeps the sink and subscribes; a failed subscription goes to the sink as the
  // error event "REGISTER_FAILED", the listen itself always succeeds.
  std::optional<uiengine::PlatformError> onListen(const uiengine::Value& arguments, uiengine::EventSink sink);
  std::optional<uiengine::PlatformError> onCancel(const uiengine::Value& arguments);
  // Drops the sink and the subscription.
  void cleanup();

 private:
  void onSleepChange(bool sleeping);

  SleepWatchFactory makeWatch_;
  std::optional<uiengine::EventSink> sink_;
  std::unique_ptr<platform::SleepWatch> watch_;
};

// Creates the event channel on `messenger` with a handler over logind's signals.
void RegisterForPowerEvents(uiengine::BinaryMessenger* messenger);
void RegisterForPowerEvents(uiengine::BinaryMessenger* messenger, SleepWatchFactory makeWatch);

}  // namespace runner::power
