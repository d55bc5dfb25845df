#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unix_socket/local_endpoint.h"
#include "platform/unix_socket/peer_credentials.h"
#include "platform/unix_socket/stop_signal.h"
#include "tunnel_service/ipc/message.h"
#include "tunnel_service/ipc/server/request_pass.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// Decides from the kernel's record of a connecting process whether it may
// drive the service. Runs before anything is read from that client.
using IpcPeerPolicy = std::function<bool(const platform::PeerCredentials& peer)>;

struct IpcServerOptions {
  std::string socketPath;  // empty: platform::tunnelSocketPath()
  IpcPeerPolicy allowPeer; // empty: root or members of the group "orbelan"
  // The endpoint at `socketPath` when the caller took it already (the host takes
  // it before anything else); empty: start takes it.
  std::shared_ptr<platform::LocalEndpoint> endpoint;
};

// The service's local endpoint: serves one client at a time on a Unix stream
// socket, answers each framed request in order through the request handler and
// pushes events to the same client from a bounded queue.
//
// Threads: the accept thread accepts, checks the peer, reads and answers; the
// event writer drains the queue. One write lock covers the client descriptor
// and every frame write, so a frame is never interleaved and never written to
// a descriptor that was closed meanwhile.
class IpcServer {
 public:
  static constexpr std::size_t kMaxQueuedEvents = 64;
  // How long stop lets the writer hand already queued events to the client.
  static constexpr std::chrono::milliseconds kStopDrainTime{1000};

  IpcServer(IpcRequestHandler handler, LogSink log, IpcServerOptions options = {});
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Called when a client that was served goes away while the server runs.
  // Set before start.
  void setClientGoneCallback(std::function<void()> callback);

  // Told who the served client is once it is accepted (before anything is read
  // from it), and told nullptr once it is gone. Set before start.
  void setClientChangedCallback(std::function<void(const platform::PeerCredentials* peer)> callback);

  // Takes the endpoint and starts both threads. False when the endpoint is
  // held by a live server, cannot be bound, or a thread cannot start.
  bool start();

  // Gives events already queued up to kStopDrainTime to reach the client
  // (the final "stopped" of a user stop), then cancels every wait, joins both
  // threads and gives the endpoint up. Only the first call does the work.
  void stop();

  // Queues an event for the client; keeps the 64 newest. Any thread, any time.
  void postEvent(const Message& event);

  std::uint64_t droppedEvents() const { return droppedEvents_.load(); }
  std::size_t queuedEvents() const;
  const std::string& socketPath() const { return socketPath_; }

 private:
  void acceptLoop();
  void serveClient(platform::UniqueFd client, const platform::PeerCredentials& peer);
  void readLoop(int fd);
  bool writeFrameLocked(int fd, const Message& message, int* err);
  void eventWriterLoop();
  void log(const std::string& line) const;

  IpcRequestHandler handler_;
  LogSink log_;
  IpcPeerPolicy allowPeer_;
  std::string socketPath_;
  std::function<void()> clientGone_;
  std::function<void(const platform::PeerCredentials*)> clientChanged_;

  std::thread acceptThread_;
  std::thread writerThread_;
  std::atomic<bool> stopping_{false};
  // Set when stop cancels the waits, after the event drain; reads end then.
  std::atomic<bool> cancelled_{false};
  bool running_ = false;  // threads started and not yet joined; host thread only

  mutable std::mutex queueMutex_;
  std::condition_variable queueSignal_;
  std::condition_variable queueDrained_;
  std::deque<Message> queue_;
  bool writing_ = false;  // the writer holds an event taken from the queue
  std::atomic<std::uint64_t> droppedEvents_{0};

  std::mutex writeMutex_;
  int clientFd_ = -1;  // guarded by writeMutex_

  platform::StopSignal stopSignal_;
  std::shared_ptr<platform::LocalEndpoint> endpoint_;
};

}  // namespace tunnelsvc
