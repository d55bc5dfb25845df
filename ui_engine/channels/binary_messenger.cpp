// Queued delivery of channel messages and replies between the two sides.
#include "ui_engine/channels/binary_messenger.h"

#include <QMetaObject>
#include <atomic>

namespace uiengine {

struct BinaryReply::State {
  QPointer<BinaryMessenger> replyTo;
  BinaryReplyCallback callback;
  std::atomic<bool> answered{false};
  bool reachedHandler = false;  // set on the receiving side before the handler runs

  void answer(std::optional<QByteArray> reply) {
    if (answered.exchange(true) || !callback || replyTo.isNull()) {
      return;
    }
    QMetaObject::invokeMethod(
        replyTo.data(), [callback = std::move(callback), reply = std::move(reply)]() { callback(reply); },
        Qt::QueuedConnection);
  }

  // A message dropped before any handler saw it (the other side went away) counts as
  // having no handler; one that a handler dropped counts as not implemented.
  ~State() { reachedHandler ? answer(QByteArray()) : answer(std::nullopt); }
};

void BinaryReply::send(QByteArray reply) const {
  if (state_) {
    state_->answer(std::move(reply));
  }
}

bool BinaryReply::answered() const { return !state_ || state_->answered.load(); }

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::link(BinaryMessenger& a, BinaryMessenger& b) {
  a.peer_ = &b;
  b.peer_ = &a;
}

void BinaryMessenger::send(const std::string& channel, QByteArray message, BinaryReplyCallback onReply) {
  auto state = std::make_shared<BinaryReply::State>();
  state->replyTo = this;
  state->callback = std::move(onReply);
  BinaryReply reply(std::move(state));

  // QByteArray is a value: the receiver gets its own copy, the sender keeps nothing.
  QPointer<BinaryMessenger> peer = peer_;
  if (peer.isNull()) {
    // The reply is posted to this side, so the caller still hears later, not now.
    reply.state_->answer(std::nullopt);
    return;
  }
  QMetaObject::invokeMethod(
      peer.data(),
      [peer, channel, message = std::move(message), reply = std::move(reply)]() mutable {
        peer->deliver(channel, std::move(message), std::move(reply));
      },
      Qt::QueuedConnection);
}

BinaryMessenger::HandlerId BinaryMessenger::setMessageHandler(const std::string& channel,
                                                              BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    return 0;
  }
  const auto id = nextId_++;
  handlers_[channel] = Registration{id, std::move(handler)};
  return id;
}

void BinaryMessenger::removeMessageHandler(const std::string& channel, HandlerId id) {
  auto it = handlers_.find(channel);
  if (it != handlers_.end() && it->second.id == id) {
    handlers_.erase(it);
  }
}

void BinaryMessenger::deliver(const std::string& channel, QByteArray message, BinaryReply reply) {
  auto it = handlers_.find(channel);
  if (it == handlers_.end()) {
    reply.state_->answer(std::nullopt);
    return;
  }
  reply.state_->reachedHandler = true;
  // A copy, so the handler may replace or remove itself while it runs.
  auto handler = it->second.handler;
  handler(std::move(message), std::move(reply));
}

}  // namespace uiengine
