/*
 * Runs a one-client socket server on two threads. The accept thread takes a client through the
 * peer check into serveClient, whose readLoop reads a frame, gets the reply from
 * answerRequestPayload and writes it back before reading the next. postEvent feeds a queue that
 * the event writer empties to whichever client clientFd_ names. queueMutex_ guards the queue and
 * writing_, and writeMutex_ guards clientFd_ and the writes. Stopping has two stages: stopping_
 * ends accepting and lets the queue drain, then cancelled_ and the stop signal end the remaining
 * waits.
 */
#include "tunnel_service/ipc/server/ipc_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/unix_socket/stream_io.h"
#include "tunnel_service/ipc/frame.h"

namespace tunnelsvc {

IpcServer::IpcServer(IpcRequestHandler handler, LogSink log, IpcServerOptions options)
    : handler_(std::move(handler)),
      log_(std::move(log)),
      allowPeer_(std::move(options.allowPeer)),
      socketPath_(options.socketPath.empty() ? platform::tunnelSocketPath()
                                             : std::move(options.socketPath)),
      endpoint_(std::move(options.endpoint)) {
  if (!endpoint_) {
    endpoint_ = std::make_shared<platform::LocalEndpoint>();
  }
  if (!allowPeer_) {
    allowPeer_ = [](const platform::PeerCredentials& peer) { return platform::isTrustedPeer(peer); };
  }
}

IpcServer::~IpcServer() {
  // Both threads use the members, so they must be joined before any member is destroyed.
  stop();
  std::lock_guard lock(queueMutex_);
  queue_.clear();
}

void IpcServer::setClientGoneCallback(std::function<void()> callback) {
  // Stored without a lock while the accept thread reads it without one, hence the rule to set it
  // before start.
  clientGone_ = std::move(callback);
}

void IpcServer::setClientChangedCallback(std::function<void(const platform::PeerCredentials*)> callback) {
  clientChanged_ = std::move(callback);
}

void IpcServer::log(const std::string& line) const {
  if (log_) {
    log_(line);
  }
}

bool IpcServer::start() {
  if (running_) {
    return true;
  }
  // If stopping_ were still set from an earlier stop, acceptLoop would end at once.
  stopping_ = false;
  cancelled_ = false;
  if (int err = stopSignal_.create(); err != 0) {
    log(fmt::format("ipc: CreateEvent failed err={}: creating the stop eventfd failed: {}", err, std::strerror(err)));
    return false;
  }
  platform::LocalEndpoint::OpenFailure failure;
  // An endpoint handed over already open is used as it is.
  if (!endpoint_->isOpen() && !endpoint_->open(socketPath_, &failure)) {
    if (failure.err == EADDRINUSE) {
      log(fmt::format("ipc: start failed: another server already serves {}", socketPath_));
    } else {
      log(fmt::format("ipc: start failed: {} err={} path={}", failure.step, failure.err, socketPath_));
    }
    return false;
  }
  try {
    acceptThread_ = std::thread([this] { acceptLoop(); });
    writerThread_ = std::thread([this] { eventWriterLoop(); });
  } catch (const std::system_error& e) {
    log(fmt::format("ipc: thread start failed err={}", e.code().value()));
    // The accept thread may be running when the second thread fails to start. It has to be told to
    // end and joined here, because destroying or reassigning a joinable std::thread terminates the
    // process. A later stop then finds stopping_ set and returns at once.
    stopping_ = true;
    stopSignal_.fire();
    queueSignal_.notify_all();
    if (acceptThread_.joinable()) {
      acceptThread_.join();
    }
    endpoint_->close();
    return false;
  }
  running_ = true;
  return true;
}

void IpcServer::stop() {
  if (stopping_.exchange(true)) {
    return;
  }
  {
    // Taken after stopping_ is set: the writer either sees the flag in its wait condition or is
    // already waiting when the notification comes, so the wakeup cannot be lost.
    std::unique_lock lock(queueMutex_);
    queueSignal_.notify_all();
    // Bounded: a client that does not read cannot hold the stop up.
    if (running_) {
      queueDrained_.wait_for(lock, kStopDrainTime, [this] { return queue_.empty() && !writing_; });
    }
  }
  // Set only after the drain, since readLoop keeps answering until this flag or the signal ends
  // it.
  cancelled_ = true;
  stopSignal_.fire();
  if (acceptThread_.joinable()) {
    acceptThread_.join();
  }
  if (writerThread_.joinable()) {
    writerThread_.join();
  }
  running_ = false;
  endpoint_->close();
  if (auto dropped = droppedEvents_.load(); dropped > 0) {
    log(fmt::format("ipc: dropped {} events (client too slow)", dropped));
  }
}

void IpcServer::postEvent(const Message& event) {
  {
    std::lock_guard lock(queueMutex_);
    // With 64 events waiting, the oldest makes room for the new one. Only these losses are
    // counted; events discarded for lack of a client are just logged.
    if (queue_.size() >= kMaxQueuedEvents) {
      queue_.pop_front();
      droppedEvents_.fetch_add(1);
    }
    queue_.push_back(event);
  }
  queueSignal_.notify_one();
}

std::size_t IpcServer::queuedEvents() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

void IpcServer::acceptLoop() {
  while (!stopping_) {
    int err = 0;
    platform::UniqueFd client = endpoint_->accept(stopSignal_.fd(), &err);
    if (!client.valid()) {
      // The stop signal ended the wait, so this is no error.
      if (err == ECANCELED) {
        break;
      }
      log(fmt::format("ipc: accept failed err={}", err));
      // Out of descriptors and the like: pause instead of spinning.
      pollfd p{stopSignal_.fd(), POLLIN, 0};
      ::poll(&p, 1, 500);
      continue;
    }
    int credErr = 0;
    auto peer = platform::readPeerCredentials(client.get(), &credErr);
    if (!peer) {
      log(fmt::format("ipc: refuse client: peer credentials unreadable err={}", credErr));
      continue;
    }
    if (!allowPeer_(*peer)) {
      log(fmt::format("ipc: refuse client pid={} uid={} gid={}: not root and not in group {}",
                      peer->pid, peer->uid, peer->gid, platform::kTrustedGroup));
      continue;
    }
    // Stop may have begun during the peer checks; such a client is not served.
    if (stopping_) {
      break;
    }
    // Blocks until this client is gone, so the next one is accepted only after this call and
    // clientGone_ have returned.
    serveClient(std::move(client), *peer);
    if (!stopping_ && clientGone_) {
      clientGone_();
    }
  }
}

void IpcServer::serveClient(platform::UniqueFd client, const platform::PeerCredentials& peer) {
  // Runs before clientFd_ is published, so no event reaches the client until the callback has
  // returned.
  if (clientChanged_) {
    clientChanged_(&peer);
  }
  {
    std::lock_guard lock(writeMutex_);
    clientFd_ = client.get();
  }
  log("ipc: client connected");
  readLoop(client.get());
  log("ipc: client disconnected");
  {
    // Once cleared under the lock, no writer can still hold this descriptor.
    std::lock_guard lock(writeMutex_);
    clientFd_ = -1;
  }
  ::shutdown(client.get(), SHUT_RDWR);
  client.reset();
  if (clientChanged_) {
    clientChanged_(nullptr);
  }
}

// Each failed step ends the connection, as there is no way to find the next frame boundary in a
// broken stream.
void IpcServer::readLoop(int fd) {
  // Requests keep being answered while stop lets queued events drain.
  while (!cancelled_) {
    std::uint8_t header[kFrameHeaderSize];
    if (platform::readExact(fd, header, sizeof header, stopSignal_.fd()) != 0) {
      return;
    }
    std::uint32_t length = decodeFrameLength(std::span<const std::uint8_t, kFrameHeaderSize>(header));
    // Checked before the buffer is allocated, which caps the allocation at 1 MiB.
    if (!isValidFramePayloadLength(length)) {
      log(fmt::format("ipc: bad frame length={}", length));
      return;
    }
    std::vector<std::uint8_t> payload(length);
    if (platform::readExact(fd, payload.data(), payload.size(), stopSignal_.fd()) != 0) {
      // Even an incomplete payload may already contain key bytes.
      wipeBytes(payload);
      return;
    }
    Message request;
    Message reply = answerRequestPayload(payload, request, handler_);
    // Locked only once the handler has returned, so a slow request does not hold up events. An
    // event posted meanwhile can therefore reach the client before the reply.
    std::lock_guard lock(writeMutex_);
    int err = 0;
    if (!writeFrameLocked(fd, reply, &err)) {
      return;
    }
  }
}

// The caller must hold writeMutex_. Header and payload go out as two parts of one writeAll call,
// which saves copying them into a joint buffer.
bool IpcServer::writeFrameLocked(int fd, const Message& message, int* err) {
  std::vector<std::uint8_t> payload = message.encode();
  if (payload.size() > kMaxFramePayload) {
    log("ipc: refuse oversized outbound frame");
    *err = EMSGSIZE;
    return false;
  }
  if (payload.empty()) {
    log("ipc: refuse empty outbound frame");
    *err = EINVAL;
    return false;
  }
  auto header = encodeFrameLength(static_cast<std::uint32_t>(payload.size()));
  iovec parts[2] = {{header.data(), header.size()}, {payload.data(), payload.size()}};
  *err = platform::writeAll(fd, parts, 2, stopSignal_.fd());
  return *err == 0;
}

void IpcServer::eventWriterLoop() {
  for (;;) {
    Message event;
    {
      std::unique_lock lock(queueMutex_);
      // Every path through the loop returns here, so the previous event counts as finished whether
      // it was written, failed or was discarded, and a waiting stop is woken.
      writing_ = false;
      queueDrained_.notify_all();
      queueSignal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested instead of stopping_, so events still queued at stop are taken before the thread
      // ends.
      if (queue_.empty()) {
        return;
      }
      event = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise stop could see an empty queue while an event
      // is still unsent.
      writing_ = true;
    }
    std::unique_lock lock(writeMutex_);
    if (clientFd_ < 0) {
      // Released first so that the log sink does not run under the write lock.
      lock.unlock();
      log(fmt::format("ipc: drop event {} (no client)", event.type));
      continue;
    }
    int err = 0;
    if (!writeFrameLocked(clientFd_, event, &err)) {
      lock.unlock();
      log(fmt::format("ipc: event write failed name={} err={}", event.type, err));
    }
  }
}

}  // namespace tunnelsvc
