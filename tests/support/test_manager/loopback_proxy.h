#pragma once

// The test manager's front door: listens on the public loopback addresses and port,
// and forwards each connection byte for byte to the in-process gRPC server. Owning
// the connections lets the manager drop one mid-call, refuse connections (by not
// listening) or accept them and never answer.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testmanager {

class LoopbackProxy {
 public:
  enum class Mode { forward, blackhole };

  LoopbackProxy() = default;
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  // Listens on every host at `port` (0: one free port, the same on every host).
  bool start(const std::vector<std::string>& hosts, uint16_t port, uint16_t upstreamPort,
             Mode mode, std::string* error);
  // Stops listening and closes every connection abruptly.
  void stop();
  uint16_t port() const { return port_; }

  // Closes the connection whose upstream side has this local port (as the gRPC server
  // sees it in the peer address); the client sees a reset.
  void dropByUpstreamPort(uint16_t upstreamLocalPort);
  void dropAll();
  size_t connectionCount() const { return connectionCount_.load(); }
  // The public address ("127.0.0.2:4567") through which the upstream port's connection came in.
  std::string publicAddressOf(uint16_t upstreamLocalPort) const;

 private:
  struct Connection;
  void run();
  void wake();

  std::vector<int> listeners_;
  std::vector<std::string> listenerAddresses_;
  uint16_t port_ = 0;
  uint16_t upstreamPort_ = 0;
  Mode mode_ = Mode::forward;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<size_t> connectionCount_{0};

  mutable std::mutex mutex_;
  std::vector<uint16_t> dropRequests_;
  bool dropAllRequested_ = false;
  std::map<uint16_t, std::string> publicAddressByUpstreamPort_;
};

}  // namespace testmanager
