/*
 * Carries length-framed messages over a non-blocking socket, driven by Qt socket notifiers. send()
 * queues a frame together with its reply handler and flush() writes as much as the socket takes;
 * onReadable() cuts the incoming bytes into frames and gives a "response" to the oldest waiting
 * handler, other messages to the event handler. Errors, end of stream and close() all lead to
 * end(), which answers the handlers still waiting with nothing.
 */
#include "plugins/tunnel/service_connection.h"

#include <cerrno>

#include "app/kit/future.h"
#include "platform/unix_socket/local_client.h"
#include "tunnel_service/ipc/frame.h"

namespace tunnelplugin {

// start() is a separate step because weak_from_this() yields nothing until a shared_ptr owns the
// object, which is not yet so in the constructor.
std::shared_ptr<ServiceConnection> ServiceConnection::open(platform::UniqueFd fd, pid_t peerPid) {
  std::shared_ptr<ServiceConnection> connection(new ServiceConnection(std::move(fd), peerPid));
  connection->start();
  return connection;
}

ServiceConnection::ServiceConnection(platform::UniqueFd fd, pid_t peerPid) : fd_(std::move(fd)), peerPid_(peerPid) {}

ServiceConnection::~ServiceConnection() {
  // Handlers still waiting get their empty reply from end(), but the closed handler is not told of
  // a plain destruction.
  onClosed_ = nullptr;
  end();
}

void ServiceConnection::start() {
  readNotifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated,
                   [weak = weak_from_this()] {
                     if (auto self = weak.lock()) self->onReadable();
                   });
  writeNotifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Write);
  // A socket with buffer space counts as writable all the time, so this notifier stays off until
  // flush() meets a full buffer.
  writeNotifier_->setEnabled(false);
  QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated,
                   [weak = weak_from_this()] {
                     if (auto self = weak.lock()) self->flush();
                   });
}

void ServiceConnection::send(tunnelsvc::Message request, std::function<void(Reply)> onReply) {
  std::vector<std::uint8_t> payload = request.encode();
  tunnelsvc::wipeBytes(request.blob.data(), request.blob.size());
  if (!isOpen() || !tunnelsvc::isValidFramePayloadLength(payload.size())) {
    tunnelsvc::wipeBytes(payload.data(), payload.size());
    if (onReply) onReply(std::nullopt);
    return;
  }
  tunnelsvc::SecretBytes frame;
  frame.reserve(tunnelsvc::kFrameHeaderSize + payload.size());
  const auto header = tunnelsvc::encodeFrameLength(static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  tunnelsvc::wipeBytes(payload.data(), payload.size());
  out_.push_back(std::move(frame));
  // A request without a handler still takes a place, since replies are matched by order alone: if
  // A had none and B had one, A's reply would otherwise go to B.
  waiting_.push_back(onReply ? std::move(onReply) : [](Reply) {});
  flush();
}

QCoro::Task<ServiceConnection::Reply> ServiceConnection::request(tunnelsvc::Message message) {
  kit::Completer<Reply> done;
  send(std::move(message), [done](Reply reply) mutable { done.complete(std::move(reply)); });
  auto answer = done.future();
  Reply reply = co_await answer;
  co_return reply;
}

void ServiceConnection::flush() {
  // Keeps the object alive through end(), whose handlers may drop the last outside reference.
  auto self = shared_from_this();
  while (isOpen() && !out_.empty()) {
    tunnelsvc::SecretBytes& frame = out_.front();
    iovec part{frame.data() + outOffset_, frame.size() - outOffset_};
    long n = platform::writeSome(fd_.get(), &part, 1);
    if (n == -EAGAIN || n == -EWOULDBLOCK) {
      writeNotifier_->setEnabled(true);
      return;
    }
    if (n < 0) {
      end();
      return;
    }
    // A write may take part of a frame: after 60 of 100 bytes the offset is 60 and the next round
    // offers the remaining 40.
    outOffset_ += static_cast<std::size_t>(n);
    if (outOffset_ == frame.size()) {
      out_.pop_front();  // the allocator zeroes the frame
      outOffset_ = 0;
    }
  }
  if (writeNotifier_) writeNotifier_->setEnabled(false);
}

void ServiceConnection::onReadable() {
  auto self = shared_from_this();
  std::uint8_t buffer[16384];
  for (;;) {
    long n = platform::readSome(fd_.get(), buffer, sizeof buffer);
    if (n == -EAGAIN || n == -EWOULDBLOCK) break;
    if (n <= 0) {
      end();
      return;
    }
    in_.insert(in_.end(), buffer, buffer + n);
  }
  // Counts the bytes of whole frames handled, erased in one go at the end: frames of 20 and 30
  // bytes followed by 5 bytes of a third give 50, and the 5 wait for more input. A handler may
  // close the connection, which empties in_, hence the isOpen() checks.
  std::size_t used = 0;
  while (isOpen()) {
    auto split = tunnelsvc::splitFrame(std::span<const std::uint8_t>(in_).subspan(used));
    if (split.status == tunnelsvc::FrameSplit::Status::kNeedMore) break;
    tunnelsvc::Message message;
    if (split.status == tunnelsvc::FrameSplit::Status::kBadLength || !tunnelsvc::Message::decode(split.payload, message)) {
      end();  // a broken stream cannot be read on
      return;
    }
    used += split.frameSize;
    if (message.type == "response") {
      if (waiting_.empty()) continue;  // nothing asked for it
      // Taken off the queue before the call, because the handler may send again or close, and both
      // change waiting_.
      auto onReply = std::move(waiting_.front());
      waiting_.pop_front();
      onReply(std::move(message));
    } else if (onEvent_) {
      onEvent_(message);
    }
  }
  if (isOpen()) in_.erase(in_.begin(), in_.begin() + static_cast<long>(used));
}

void ServiceConnection::close() { end(); }

void ServiceConnection::end() {
  // The descriptor doubles as the "already ended" mark, so a handler below that calls close()
  // returns here.
  if (!fd_.valid()) return;
  // The notifiers may be the ones whose signal is running: delete them later.
  if (readNotifier_) {
    readNotifier_->setEnabled(false);
    readNotifier_.release()->deleteLater();
  }
  if (writeNotifier_) {
    writeNotifier_->setEnabled(false);
    writeNotifier_.release()->deleteLater();
  }
  fd_.reset();
  out_.clear();
  outOffset_ = 0;
  in_.clear();
  // Walked as a local list: a handler that sends again finds the connection closed and gets its
  // empty reply at once, without touching this loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& onReply : waiting) onReply(std::nullopt);
  if (auto closed = std::move(onClosed_)) closed();
}

}  // namespace tunnelplugin
