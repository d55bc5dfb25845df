// Scripted stand-in for the probes' UDP seam: records every datagram sent, lets
// a test deliver datagrams and socket errors, and injects lookup, bind and send
// faults. Runs on the test's loop; no real socket is opened.
#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/probe/datagram_transport.h"

namespace testsupport {

// Plays the network for code that talks to connection::DatagramTransport, all in memory and on the
// caller's thread. bind() hands out a Socket that shares a SocketState with the transport, so the
// test can reach the handlers and see whether the socket is open, even after its owner destroyed
// it. Sends end up in `sent`, and deliver(), failReceive() and echo() call the handlers that
// listen() stored. Fault fields are read at the moment of the matching call, so a test sets them
// beforehand.
class FakeDatagramTransport : public connection::DatagramTransport {
 public:
  struct Sent {
    QByteArray data;
    QHostAddress to;
    quint16 port = 0;
    int socketId = 0;
    kit::MonoTime at;  // process clock at the send

    // Reads bytes 5 to 12 as a big-endian number: six zero bytes followed by 1 and 2 give 258.
    // Data that ends earlier yields a value from the bytes present, or 0.
    std::uint64_t sequence() const {
      std::uint64_t value = 0;
      for (int i = 5; i < 13 && i < data.size(); ++i) value = (value << 8) | static_cast<unsigned char>(data[i]);
      return value;
    }
  };
  struct SocketState {
    int id = 0;
    bool open = true;
    std::optional<int> boundInterface;
    connection::DatagramSocket::ReceiveHandler onDatagram;
    connection::DatagramSocket::ErrorHandler onError;
  };

  // Faults, each consumed by the next matching call when set.
  std::optional<QString> resolveError;
  // Lookups succeed with no addresses while this is set; a lookup does not reset it.
  bool resolveEmpty = false;
  bool deferResolve = false;  // hold lookups until completePendingResolves()
  int bindFailures = 0;
  int sendFailures = 0;       // next sends fail with an error
  int shortWrites = 0;        // next sends write fewer bytes than given
  std::optional<connection::SocketError> interfaceBindError;

  std::vector<Sent> sent;
  std::vector<std::shared_ptr<SocketState>> sockets;
  int lookups = 0;

  void resolve(const QString& host, std::function<void(connection::ResolveResult)> done) override {
    ++lookups;
    connection::ResolveResult result;
    if (resolveError) {
      result.error = *resolveError;
      resolveError.reset();
    } else if (!resolveEmpty) {
      // Only numeric addresses resolve. A host name gives an empty list without an error, as no
      // real lookup is made.
      QHostAddress numeric;
      if (numeric.setAddress(host)) result.addresses.push_back(numeric);
    }
    if (deferResolve) {
      // The result is settled now, so changing the fault fields later does not alter a held
      // lookup.
      pendingResolves_.push_back([done, result] { done(result); });
      return;
    }
    done(result);
  }

  void completePendingResolves() {
    // Take the list out first: a callback may start another deferred lookup, which then joins the
    // emptied member list and waits for the next call instead of changing the list being walked.
    auto pending = std::move(pendingResolves_);
    pendingResolves_.clear();
    for (auto& fn : pending) fn();
  }

  connection::BindResult bind(QAbstractSocket::NetworkLayerProtocol) override {
    if (bindFailures > 0) {
      --bindFailures;
      return {nullptr, connection::SocketError{98, QStringLiteral("Address already in use")}};
    }
    auto state = std::make_shared<SocketState>();
    // Ids start at 1 because 0 means the newest open socket in find(). A failed bind uses up no
    // id.
    state->id = static_cast<int>(sockets.size()) + 1;
    sockets.push_back(state);
    return {std::make_unique<Socket>(this, state), {}};
  }

  // Delivers `data` from `from:port` to the newest open socket (or `socketId`).
  void deliver(const QByteArray& data, const QHostAddress& from, quint16 port, int socketId = 0) {
    auto state = find(socketId);
    if (!state || !state->open || !state->onDatagram) return;
    auto handler = state->onDatagram;  // the handler may close the socket
    handler(data, from, port);
  }
  // Reports a receive error to the newest open socket, or to `socketId`. It does nothing if that
  // socket is closed or has no error handler.
  void failReceive(const QString& text, int socketId = 0) {
    auto state = find(socketId);
    if (!state || !state->open || !state->onError) return;
    auto handler = state->onError;
    handler(connection::SocketError{0, text});
  }
  // Echoes sent datagram `index` back to its socket from its own destination.
  void echo(std::size_t index) {
    // at() throws for an index that was not sent.
    const Sent& s = sent.at(index);
    deliver(s.data, s.to, s.port, s.socketId);
  }
  std::shared_ptr<SocketState> openSocket() const {
    for (auto it = sockets.rbegin(); it != sockets.rend(); ++it)
      if ((*it)->open) return *it;
    return nullptr;
  }
  int openCount() const {
    int n = 0;
    for (const auto& s : sockets) n += s->open ? 1 : 0;
    return n;
  }

 private:
  class Socket : public connection::DatagramSocket {
   public:
    Socket(FakeDatagramTransport* owner, std::shared_ptr<SocketState> state)
        : owner_(owner), state_(std::move(state)) {}
    // Destroying the socket counts as closing it, so openCount() drops either way.
    ~Socket() override { close(); }
    void listen(ReceiveHandler onDatagram, ErrorHandler onError) override {
      state_->onDatagram = std::move(onDatagram);
      state_->onError = std::move(onError);
    }
    connection::SendResult sendTo(const QByteArray& data, const QHostAddress& to, quint16 port) override {
      if (!state_->open) return {-1, connection::SocketError{9, QStringLiteral("Bad file descriptor")}};
      // Failures are used up before short writes: with both set to 1, the first send fails, the
      // second is short and the third is recorded. A send on a closed socket uses up neither.
      if (owner_->sendFailures > 0) {
        --owner_->sendFailures;
        return {-1, connection::SocketError{105, QStringLiteral("No buffer space available")}};
      }
      if (owner_->shortWrites > 0) {
        --owner_->shortWrites;
        // One byte too few and no error: a 37-byte datagram reports 36. It is not added to `sent`.
        return {data.size() - 1, std::nullopt};
      }
      owner_->sent.push_back({data, to, port, state_->id, kit::processClock().now()});
      return {data.size(), std::nullopt};
    }
    std::optional<connection::SocketError> bindToInterface(int interfaceIndex) override {
      if (owner_->interfaceBindError) return owner_->interfaceBindError;
      state_->boundInterface = interfaceIndex;
      return std::nullopt;
    }
    void close() override {
      state_->open = false;
      // Dropping the handlers also releases whatever they captured. deliver() and failReceive()
      // run a copy, so a handler may close its own socket.
      state_->onDatagram = nullptr;
      state_->onError = nullptr;
    }

   private:
    // Not owned: the transport must outlive any socket that still sends or binds to an interface.
    FakeDatagramTransport* owner_;
    std::shared_ptr<SocketState> state_;
  };

  // An explicit id can return a closed socket, so callers check `open` themselves.
  std::shared_ptr<SocketState> find(int socketId) const {
    if (socketId == 0) return openSocket();
    for (const auto& s : sockets)
      if (s->id == socketId) return s;
    return nullptr;
  }

  std::vector<std::function<void()>> pendingResolves_;
};

}  // namespace testsupport
