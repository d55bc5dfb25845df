// Named event channels: the listening side subscribes (a "listen" call), the serving
// side's stream handler gets a sink and sends events, error events and the end of the
// stream; "cancel" ends the subscription. Events arrive on the listener's event loop;
// anything arriving after cancel is dropped.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace uiengine {

// The serving side's way to send; copies share one stream. Inert once the listener
// cancelled or the stream ended.
class EventSink {
 public:
  EventSink() = default;
  void success(const Value& event) const;
  void error(const PlatformError& error) const;
  void error(std::string code, std::string message, Value details = Value()) const;
  void endOfStream() const;
  bool active() const;

 private:
  friend class EventChannel;
  struct State;
  explicit EventSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct StreamHandler {
  // Starts the stream; an error refuses the listen.
  std::function<std::optional<PlatformError>(const Value& arguments, EventSink sink)> onListen;
  std::function<std::optional<PlatformError>(const Value& arguments)> onCancel;
};

struct EventHandlers {
  std::function<void(Value event)> onEvent;
  std::function<void(PlatformError error)> onError;  // error events, and a refused listen
  std::function<void()> onDone;                       // end of stream
};

// A running subscription; cancels when destroyed.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(EventSubscription&&) noexcept = default;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() { cancel(); }

  // Stops delivery at once and asks the serving side to cancel.
  void cancel();
  bool active() const;

 private:
  friend class EventChannel;
  struct State;
  explicit EventSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class EventChannel {
 public:
  EventChannel(BinaryMessenger& messenger, std::string name) : messenger_(&messenger), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Listening side. A newer listen on the same side replaces the older one.
  EventSubscription listen(EventHandlers handlers, Value arguments = Value()) const;

  // Serving side. A listen while a stream runs cancels that stream first. An empty
  // handler (both callbacks unset) removes it.
  void setStreamHandler(StreamHandler handler) const;

 private:
  QPointer<BinaryMessenger> messenger_;
  std::string name_;
};

}  // namespace uiengine
