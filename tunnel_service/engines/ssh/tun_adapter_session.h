#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tun/tun_driver.h"
#include "tunnel_service/engines/ssh/receive_room.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// The SSH tunnel's TUN link: one adapter, one packet session and a receive thread
// that hands every IPv4 packet read from the link to a callback.
class TunAdapterSession {
 public:
  using PacketCallback = std::function<void(const std::uint8_t* data, std::size_t size)>;
  // Told once, on the receive thread, when the receive loop ends on an error.
  using ReceiveFailureCallback = std::function<void(std::uint32_t error)>;

  static constexpr std::uint32_t kRingCapacity = 0x400000;
  // The longest the receive thread sleeps between looks while it waits for
  // packets or for room; a stop wakes it at once whatever this is.
  static constexpr std::chrono::milliseconds kIdleWait{200};

  explicit TunAdapterSession(LogSink logSink, platform::TunDriverLoader loader = platform::loadLinuxTunDriver,
                             std::chrono::milliseconds idleWait = kIdleWait);
  ~TunAdapterSession();
  TunAdapterSession(const TunAdapterSession&) = delete;
  TunAdapterSession& operator=(const TunAdapterSession&) = delete;

  bool load(const std::string& path);
  // With `room`, a packet is read from the adapter only once the room takes it;
  // without, every packet is read as it comes.
  bool open(const std::string& adapterName, const std::string& tunnelType, PacketCallback onPacket,
            ReceiveFailureCallback onReceiveFailure = {}, ReceiveRoom* room = nullptr);
  bool ifIndex(std::uint64_t* out) const;
  bool send(const std::uint8_t* data, std::size_t size);
  // Writes out what the adapter held back of the packets sent so far.
  void flushSends();
  void close();

  // True while a packet session is open, whether or not its receive loop runs.
  bool hasSession() const { return session_ != nullptr; }
  // True while a session is open and its receive loop has not ended on an error.
  bool isReceiving() const;
  // True while an adapter is open and still exists in the system.
  bool adapterPresent() const { return adapter_ && adapter_->exists(); }
  // Starts the receive loop again on the open session after it ended on an error;
  // true when it runs (also when it never stopped).
  bool restartReceive();

  std::uint64_t packetsReceived() const { return packetsReceived_.load(); }
  std::uint64_t packetsSent() const { return packetsSent_.load(); }
  std::uint64_t sendDropped() const { return sendDropped_.load(); }

  // The 16 bytes of the requested adapter GUID.
  static platform::TunGuid requestedGuid();

 private:
  void receiveLoop();
  // Waits for `fd` to turn readable, for at most the idle wait; a stop ends the wait.
  void waitFor(int fd);
  bool startReceiveThread();
  void log(const std::string& line) const;

  LogSink logSink_;
  platform::TunDriverLoader loader_;
  std::chrono::milliseconds idleWait_;
  std::unique_ptr<platform::TunDriver> driver_;
  std::unique_ptr<platform::TunAdapter> adapter_;
  // Read by the session thread in send() while the worker thread may close;
  // close() runs only once no session thread sends (the engine's rule).
  std::unique_ptr<platform::TunSession> session_;
  std::uint64_t ifIndex_ = 0;
  std::string linkName_;  // for the log lines
  PacketCallback onPacket_;
  ReceiveFailureCallback onReceiveFailure_;
  ReceiveRoom* room_ = nullptr;
  std::thread receiveThread_;
  std::atomic<bool> stop_{false};
  int stopFd_ = -1;  // eventfd: a stop ends the receive thread's wait at once
  std::atomic<bool> receiveFailed_{false};
  std::atomic<std::uint64_t> packetsReceived_{0};
  std::atomic<std::uint64_t> packetsSent_{0};
  std::atomic<std::uint64_t> sendDropped_{0};
};

}  // namespace tunnelsvc
