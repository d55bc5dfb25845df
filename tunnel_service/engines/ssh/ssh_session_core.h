#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel_service/config/secret_memory.h"
#include "tunnel_service/engines/session_keys/session_key_material.h"
#include "tunnel_service/engines/ssh/packet_queue.h"

namespace tunnelsvc {

struct SshCoreConfig {
  std::string host;  // IPv4 or IPv6 address or host name
  std::uint16_t port = 22;
  std::string user;
  std::string hostKey;  // "ssh-ed25519 <base64 blob>"
  SecretText privateKey;
  // Numeric addresses the host was already resolved to; the session connects to
  // exactly these, in order. Empty: the host is resolved when connecting.
  std::vector<std::string> addresses;
};

struct SshCoreCallbacks {
  // A packet for the adapter, valid only during the call.
  std::function<void(const std::uint8_t* packet, std::size_t size)> onPacket;
  // After the packets of one channel read were handed to onPacket.
  std::function<void()> onPacketsEnd;
  std::function<void(const std::string& state)> onState;
  std::function<void(const std::string& error)> onFailure;  // empty text: channel open
  std::function<bool(int socket)> protectSocket;
};

// One SSH session at a time to the service node, on a thread of its own: TCP
// connect, handshake, host-key pinning, public-key authentication, the
// "tun-l3-v2" channel, then the packet pump.
class SshSessionCore {
 public:
  SshSessionCore();
  ~SshSessionCore();
  SshSessionCore(const SshSessionCore&) = delete;
  SshSessionCore& operator=(const SshSessionCore&) = delete;

  // Stops a running session first. False when no usable key exists or the
  // session thread could not be started.
  bool start(SshCoreConfig config, SshCoreCallbacks callbacks);
  void stop();
  // stop, then wipes every key and zeroes the counters.
  void shutdown();

  std::string publicKey();
  std::uint64_t rxBytes() const { return rxBytes_.load(); }
  std::uint64_t txBytes() const { return txBytes_.load(); }
  std::string timingSummary() const;

  // Admission into the outbound queue (called on the adapter's receive thread).
  void enqueuePacket(const std::uint8_t* data, std::size_t size);
  std::size_t queuedPackets() const { return queue_.size(); }
  // The adapter's reader asks it before each packet, so the queue never drops.
  ReceiveRoom& receiveRoom() { return queue_; }
  // Packets the outbound queue refused for want of room.
  std::uint64_t queueDrops() const { return queue_.dropped(); }

 private:
  struct Session;

  void runSession(SshCoreConfig config, SshCoreCallbacks callbacks);
  int connectTcp(const SshCoreConfig& config, const SshCoreCallbacks& callbacks, std::string* error);
  // `sendFirst`: while the library has a message partly sent, wait only for
  // room to send it.
  bool waitSocket(void* session, int socket, int timeoutMs, bool sendFirst = false);
  // The pump's wait: none when work is ready, woken by a packet queued meanwhile
  // unless the pump's outbound packets are blocked.
  bool waitForPump(void* session, int socket, int timeoutMs, bool outboundBlocked);
  void closeSocket();
  void closeSocketIfCurrent(int socket);
  void wake();
  void drainWake();

  std::atomic<int> tcpMs_{-1};
  std::atomic<int> kexMs_{-1};
  std::atomic<int> authMs_{-1};
  std::atomic<int> channelMs_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> pumpWaiting_{false};
  std::atomic<int> socket_{-1};
  OutboundPacketQueue queue_;
  std::mutex keyMutex_;
  SessionKeyMaterial keys_;
  std::atomic<std::uint64_t> rxBytes_{0};
  std::atomic<std::uint64_t> txBytes_{0};
  std::thread thread_;
  int wakeFd_ = -1;  // eventfd: a stop or a packet queued ends the session thread's wait
};

}  // namespace tunnelsvc
