// One side (runner or application) of the link that carries encoded channel messages.
// A message sent on one side is delivered to the handler registered under the same
// channel name on the other side, on that side's Qt event loop; its reply comes back
// on the sender's event loop. Nothing is ever delivered inside the sender's call.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace uiengine {

class BinaryMessenger;

// nullopt: the other side has no handler on the channel (no plug-in);
// empty bytes: the handler does not implement the call.
using BinaryReplyCallback = std::function<void(std::optional<QByteArray>)>;

// The receiving handler's way to answer. Copies share one answer: the first send
// counts, later ones are ignored. A reply dropped unanswered answers empty (not
// implemented), so a caller never waits for ever on a handler that forgot it.
class BinaryReply {
 public:
  BinaryReply() = default;
  void send(QByteArray reply) const;
  bool answered() const;

 private:
  friend class BinaryMessenger;
  struct State;
  explicit BinaryReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

using BinaryMessageHandler = std::function<void(QByteArray message, BinaryReply reply)>;

class BinaryMessenger : public QObject {
 public:
  using HandlerId = std::uint64_t;

  explicit BinaryMessenger(QObject* parent = nullptr) : QObject(parent) {}
  ~BinaryMessenger() override;

  // Joins two sides; each may live on its own thread (moveToThread before use).
  static void link(BinaryMessenger& a, BinaryMessenger& b);

  // Sends an encoded copy of `message`. `onReply` runs later on this side's loop.
  void send(const std::string& channel, QByteArray message, BinaryReplyCallback onReply = {});

  // Registers the handler for messages arriving on `channel` (replacing any earlier
  // one); an empty handler removes it. Call on this side's thread.
  HandlerId setMessageHandler(const std::string& channel, BinaryMessageHandler handler);
  // Removes the handler only if it is still the one `id` names.
  void removeMessageHandler(const std::string& channel, HandlerId id);
  bool hasMessageHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }

 private:
  struct Registration {
    HandlerId id;
    BinaryMessageHandler handler;
  };

  void deliver(const std::string& channel, QByteArray message, BinaryReply reply);

  QPointer<BinaryMessenger> peer_;
  std::unordered_map<std::string, Registration> handlers_;
  HandlerId nextId_ = 1;
};

}  // namespace uiengine
