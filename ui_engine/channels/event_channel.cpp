// Event streams over the binary messenger: "listen"/"cancel" are method calls, each
// event is a reply envelope sent on the channel, the end of stream an empty message.
#include "ui_engine/channels/event_channel.h"

#include <atomic>

#include "ui_engine/channels/method_channel.h"
#include "ui_engine/codec/method_codec.h"

namespace uiengine {

namespace {
constexpr const char* kListen = "listen";
constexpr const char* kCancel = "cancel";
}  // namespace

// Shared by the copies of one sink and by the serving side's Stream, so clearing active there
// silences a copy the plug-in still holds.
struct EventSink::State {
  QPointer<BinaryMessenger> messenger;
  std::string channel;
  std::atomic<bool> active{true};  // a plug-in may send from its own thread

  void send(QByteArray message) {
    if (active && !messenger.isNull()) {
      messenger->send(channel, std::move(message));
    }
  }
};

void EventSink::success(const Value& event) const {
  if (state_) {
    state_->send(encodeSuccessEnvelope(event));
  }
}

void EventSink::error(const PlatformError& error) const {
  if (state_) {
    state_->send(encodeErrorEnvelope(error));
  }
}

void EventSink::error(std::string code, std::string message, Value details) const {
  error(PlatformError{std::move(code), std::move(message), std::move(details)});
}

void EventSink::endOfStream() const {
  if (state_) {
    // The empty message goes out before active is cleared, because State::send drops everything on
    // an inactive stream; a second endOfStream therefore sends nothing.
    state_->send(QByteArray());
    state_->active = false;
  }
}

bool EventSink::active() const { return state_ && state_->active; }

struct EventSubscription::State {
  QPointer<BinaryMessenger> messenger;
  std::string channel;
  BinaryMessenger::HandlerId handlerId = 0;
  EventHandlers handlers;
  bool active = true;

  // Removal goes by id: if this listen got id 1 and a newer one registered id 2 on the channel,
  // the newer handler stays registered.
  void stopDelivery() {
    active = false;
    if (!messenger.isNull()) {
      messenger->removeMessageHandler(channel, handlerId);
    }
  }
};

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // Ends the current subscription first; merely overwriting state_ would drop it without telling
    // the serving side. The moved-from object is left with a null state, so its own cancel does
    // nothing.
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Sends "cancel" at most once: a repeated call, an ended stream or a refused listen has already
// cleared active. Delivery stops before the call goes out, so events still queued are dropped.
void EventSubscription::cancel() {
  if (!state_ || !state_->active) {
    return;
  }
  state_->stopDelivery();
  if (!state_->messenger.isNull()) {
    MethodChannel(*state_->messenger, state_->channel).invokeMethod(kCancel, Value(), {});
  }
}

bool EventSubscription::active() const { return state_ && state_->active; }

EventSubscription EventChannel::listen(EventHandlers handlers, Value arguments) const {
  auto state = std::make_shared<EventSubscription::State>();
  state->messenger = messenger_;
  state->channel = name_;
  state->handlers = std::move(handlers);
  if (messenger_.isNull()) {
    // With no messenger the subscription comes back inactive and none of the handlers is called.
    state->active = false;
    return EventSubscription(state);
  }

  // Both callbacks below hold the state weakly, so the returned EventSubscription decides its
  // lifetime; a late event or listen answer finds nothing to call.
  std::weak_ptr<EventSubscription::State> weak = state;
  state->handlerId = messenger_->setMessageHandler(name_, [weak](QByteArray message, BinaryReply reply) {
    reply.send(QByteArray());
    auto s = weak.lock();
    if (!s || !s->active) {
      return;
    }
    if (message.isEmpty()) {
      // Stopped before onDone runs, so active() is already false there and destroying the
      // subscription sends no cancel.
      s->stopDelivery();
      if (s->handlers.onDone) {
        s->handlers.onDone();
      }
      return;
    }
    auto envelope = decodeEnvelope(message);
    // An undecodable event is reported, but the subscription stays active and later events still
    // arrive.
    if (!envelope) {
      if (s->handlers.onError) {
        s->handlers.onError({kCodecErrorCode, "Undecodable event: " + envelope.error().reason, {}});
      }
      return;
    }
    if (auto* event = std::get_if<Value>(&envelope.value())) {
      if (s->handlers.onEvent) {
        s->handlers.onEvent(std::move(*event));
      }
    } else if (auto* error = std::get_if<PlatformError>(&envelope.value())) {
      if (s->handlers.onError) {
        s->handlers.onError(std::move(*error));
      }
    }
  });

  // Events sent inside onListen are posted ahead of this answer, so onEvent can run before the
  // listen is known to be accepted.
  MethodChannel(*messenger_, name_).invokeMethod(kListen, arguments, [weak](MethodResult result) {
    auto s = weak.lock();
    if (result.ok() || !s || !s->active) {
      return;
    }
    // A refused listen ends the subscription; the listener hears why.
    s->stopDelivery();
    if (s->handlers.onError) {
      s->handlers.onError(result.error());
    }
  });
  return EventSubscription(state);
}

void EventChannel::setStreamHandler(StreamHandler handler) const {
  if (messenger_.isNull()) {
    return;
  }
  MethodChannel channel(*messenger_, name_);
  if (!handler.onListen && !handler.onCancel) {
    channel.setMethodCallHandler({});
    return;
  }
  // Lives behind a shared_ptr because the messenger copies the handler for each delivery, and
  // those copies must see the same sink.
  struct Stream {
    StreamHandler handler;
    std::shared_ptr<EventSink::State> sink;
  };
  auto stream = std::make_shared<Stream>(Stream{std::move(handler), nullptr});
  QPointer<BinaryMessenger> messenger = messenger_;
  channel.setMethodCallHandler([stream, messenger, name = name_](MethodCall call, MethodReply reply) {
    if (call.method == kListen) {
      if (stream->sink) {
        // The earlier listener is replaced: its stream ends here.
        stream->sink->active = false;
        stream->sink.reset();
        if (stream->handler.onCancel) {
          // No cancel call supplied arguments here, so onCancel gets a null Value and its result
          // is ignored. Two listens and a cancel run onListen, onCancel, onListen, onCancel.
          stream->handler.onCancel(Value());
        }
      }
      auto sink = std::make_shared<EventSink::State>();
      sink->messenger = messenger;
      sink->channel = name;
      stream->sink = sink;
      std::optional<PlatformError> refused;
      if (stream->handler.onListen) {
        refused = stream->handler.onListen(call.arguments, EventSink(sink));
      }
      if (refused) {
        // Copies of the sink that onListen kept go inert too.
        sink->active = false;
        stream->sink.reset();
        reply.error(*refused);
      } else {
        reply.success();
      }
      return;
    }
    if (call.method == kCancel) {
      // endOfStream leaves this pointer set, so a cancel that crosses the end of the stream still
      // runs onCancel.
      if (!stream->sink) {
        reply.error("error", "No active stream to cancel");
        return;
      }
      // Inactive before onCancel runs, so events sent from there are dropped; the stream stays
      // ended even if onCancel returns an error.
      stream->sink->active = false;
      stream->sink.reset();
      std::optional<PlatformError> failed;
      if (stream->handler.onCancel) {
        failed = stream->handler.onCancel(call.arguments);
      }
      failed ? reply.error(*failed) : reply.success();
      return;
    }
    reply.notImplemented();
  });
}

}  // namespace uiengine
