/*
 * Moves IPv4 packets between a TUN link and its user. load obtains the driver, open creates the
 * adapter and session and starts the receive thread, and send copies outgoing packets into slots
 * of that same session. The receive thread takes one packet at a time, and sleeps in poll when the
 * link is empty or the optional room is full. An atomic flag ends its loop, and an eventfd cuts
 * its sleep short. close joins the thread before freeing the session it reads from, and keeps the
 * driver for another open.
 */
#include "tunnel_service/engines/ssh/tun_adapter_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace tunnelsvc {

TunAdapterSession::TunAdapterSession(LogSink logSink, platform::TunDriverLoader loader,
                                     std::chrono::milliseconds idleWait)
    : logSink_(std::move(logSink)),
      loader_(std::move(loader)),
      idleWait_(idleWait),
      stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The descriptor goes last because the receive thread polls it until close has joined that thread.
TunAdapterSession::~TunAdapterSession() {
  close();
  driver_.reset();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void TunAdapterSession::log(const std::string& line) const {
  if (logSink_) logSink_(line);
}

platform::TunGuid TunAdapterSession::requestedGuid() {
  platform::TunGuid guid{};
  static constexpr char kText[] = "naaWPSEKYARVTUN";
  // The literal holds 15 characters and a terminator; only the characters are copied, and the last
  // byte is set on its own, so the result is the same on each call.
  std::memcpy(guid.data(), kText, 15);
  guid[15] = 0x01;
  return guid;
}

bool TunAdapterSession::load(const std::string& path) {
  if (driver_) return true;
  if (!loader_) return false;
  platform::TunLoadResult result = loader_(path.empty() ? std::string("/dev/net/tun") : path);
  if (!result.driver) {
    if (!result.missingExport.empty())
      log("wintun: missing export " + result.missingExport);
    else
      log(fmt::format("wintun: LoadLibraryEx failed err={}: the TUN clone device /dev/net/tun cannot be opened: {}",
                      result.error, std::strerror(int(result.error))));
    return false;
  }
  driver_ = std::move(result.driver);
  return true;
}

bool TunAdapterSession::open(const std::string& adapterName, const std::string& tunnelType, PacketCallback onPacket,
                             ReceiveFailureCallback onReceiveFailure, ReceiveRoom* room) {
  if (!driver_) {
    log("wintun: Open before Load");
    return false;
  }
  if (session_) {
    log("wintun: already open");
    return false;
  }
  std::uint32_t error = 0;
  auto adapter = driver_->createAdapter(adapterName, tunnelType, requestedGuid(), &error);
  if (!adapter) {
    log(fmt::format("wintun: CreateAdapter failed err={}: creating TUN link {} through /dev/net/tun failed: {}", error,
                    adapterName, std::strerror(int(error))));
    return false;
  }
  std::uint64_t ifIndex = adapter->ifIndex();
  error = 0;
  auto session = adapter->startSession(kRingCapacity, &error);
  if (!session) {
    log(fmt::format("wintun: StartSession failed err={}: setting TUN link {} up failed: {}", error, adapterName,
                    std::strerror(int(error))));
    return false;  // the adapter closes as it goes out of scope
  }
  // Members are filled only after both steps have succeeded, and before the thread starts, because
  // receiveLoop reads the session, callbacks and room without a lock.
  adapter_ = std::move(adapter);
  session_ = std::move(session);
  ifIndex_ = ifIndex;
  linkName_ = adapterName;
  onPacket_ = std::move(onPacket);
  onReceiveFailure_ = std::move(onReceiveFailure);
  room_ = room;
  if (!startReceiveThread()) {
    // Without a receive thread nothing would reach the tunnel: fail the open.
    session_.reset();
    adapter_.reset();
    onPacket_ = nullptr;
    onReceiveFailure_ = nullptr;
    room_ = nullptr;
    ifIndex_ = 0;
    return false;
  }
  // The major version is in the high 16 bits and the minor in the low 16: 0x60005 is logged as
  // kernel 6.5.
  const std::uint32_t kernel = driver_->runningDriverVersion();
  log(fmt::format("wintun: adapter up driverVersion=0x{:x} luid={} (TUN link {}, interface index {}, kernel {}.{})",
                  kernel, ifIndex_, linkName_, ifIndex_, kernel >> 16, kernel & 0xFFFF));
  return true;
}

bool TunAdapterSession::ifIndex(std::uint64_t* out) const {
  if (!adapter_) return false;
  if (out) *out = ifIndex_;
  return true;
}

bool TunAdapterSession::isReceiving() const { return session_ && !receiveFailed_.load(); }

bool TunAdapterSession::startReceiveThread() {
  stop_.store(false);
  std::uint64_t value;
  // A signal left in the eventfd would make each wait of the new thread return at once. The
  // descriptor is non-blocking, so the read also returns when there is nothing to drain.
  [[maybe_unused]] auto n = ::read(stopFd_, &value, sizeof value);  // a past stop's signal
  // Cleared before the thread exists, so a failure the new loop reports straight away is not
  // overwritten.
  receiveFailed_.store(false);
  try {
    receiveThread_ = std::thread([this] { receiveLoop(); });
  } catch (const std::system_error& e) {
    log(fmt::format("wintun: receive thread start failed err={}", e.code().value()));
    receiveFailed_.store(true);
    return false;
  }
  return true;
}

// The session stays: ending it would take the link down, and with it the routes.
bool TunAdapterSession::restartReceive() {
  if (!session_) return false;
  if (!receiveFailed_.load()) return true;
  // An ended thread stays joinable until joined, and assigning a new std::thread over a joinable
  // one terminates the process.
  if (receiveThread_.joinable()) receiveThread_.join();  // it has ended already
  if (!startReceiveThread()) return false;
  log("wintun: receive loop restarted");
  return true;
}

void TunAdapterSession::waitFor(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  // poll takes an int, so longer waits are capped at INT_MAX. Its result is not needed: after a
  // wake-up, timeout or interruption the caller's loop checks the stop flag and its source again.
  poll(fds, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(idleWait_.count(), INT_MAX)));
}

void TunAdapterSession::receiveLoop() {
  const int waitHandle = session_->readWaitHandle();
  while (!stop_.load(std::memory_order_relaxed)) {
    if (room_ && !room_->reserveRoom()) {
      // Packets wait in the adapter until the consumer has taken some.
      waitFor(room_->roomWaitHandle());
      room_->drainRoomWait();
      continue;
    }
    std::uint32_t error = 0;
    platform::TunPacketView packet = session_->receivePacket(&error);
    if (packet.data) {
      // An IPv4 header has at least 20 bytes and its version in the top four bits: 0x45 >> 4 is 4
      // and passes, while an IPv6 packet's 0x60 >> 4 is 6. Rejected packets are not counted, but
      // are still released below.
      if (packet.size >= 20 && (packet.data[0] >> 4) == 4 && packet.size <= 0xFFFF) {
        packetsReceived_.fetch_add(1, std::memory_order_relaxed);
        // The callback sees the session's own buffer, which is released right after it returns, so
        // it must copy whatever it wants to keep.
        if (onPacket_) onPacket_(packet.data, packet.size);
      }
      session_->releaseReceivePacket(packet.data);
      continue;
    }
    if (error == platform::kTunNoMoreItems) {
      waitFor(waitHandle);
      continue;
    }
    log(fmt::format("wintun: ReceivePacket failed err={}: reading from TUN link {} failed: {}", error, linkName_,
                    std::strerror(int(error))));
    // Set before the callback, so isReceiving is already false when the owner hears of it. The
    // callback runs on this thread and must not call close or restartReceive itself, since both
    // join this thread.
    receiveFailed_.store(true);
    // Outbound traffic has stopped for good; whoever owns the tunnel must know.
    if (onReceiveFailure_) onReceiveFailure_(error);
    return;
  }
}

bool TunAdapterSession::send(const std::uint8_t* data, std::size_t size) {
  if (!session_ || !data || size == 0 || size > 0xFFFF) return false;
  std::uint8_t* slot = session_->allocateSendPacket(std::uint32_t(size));
  if (!slot) {
    // Only a packet that got no slot counts as dropped; arguments refused above return false
    // uncounted.
    sendDropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::memcpy(slot, data, size);
  session_->sendPacket(slot);
  packetsSent_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void TunAdapterSession::flushSends() {
  if (session_) session_->flushSend();
}

void TunAdapterSession::close() {
  if (!driver_) return;
  // The flag must be set before the eventfd is written, because the woken thread looks at the flag
  // to decide whether to leave.
  stop_.store(true);
  if (receiveThread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    receiveThread_.join();
  }
  // The session ends before the adapter that started it. The packet counters are left alone, so
  // they run on across a later open.
  session_.reset();
  adapter_.reset();
  onPacket_ = nullptr;
  onReceiveFailure_ = nullptr;
  room_ = nullptr;
  ifIndex_ = 0;
}

}  // namespace tunnelsvc
