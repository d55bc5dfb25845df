#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/link_flags/link_admin_state.h"
#include "platform/tun/tun_driver.h"

namespace platform {
namespace {

constexpr const char* kCloneDevice = "/dev/net/tun";
constexpr std::uint32_t kMaxPacket = 0xFFFF;

// The send ring of a session: packets handed over by the senders wait here
// while a thread of the session writes them to the device, so that a sender
// (the thread that decrypts the tunnel's traffic) never waits for the kernel.
// Records are a 4-byte length and the packet, 4-byte aligned; a record that
// would cross the end starts over at the front behind a wrap mark.
class SendRing {
 public:
  SendRing(int fd, std::size_t capacity) : fd_(fd), bytes_(capacity & ~std::size_t(3)) {
    writer_ = std::thread([this] { writeLoop(); });
  }
  ~SendRing() {
    {
      std::lock_guard lock(sleepLock_);
      stop_.store(true);
    }
    wake_.notify_one();
    writer_.join();
  }

  // Room for one record, or null when the ring is full. The senders' lock is
  // held until commit(), so that records are committed in the order reserved.
  std::uint8_t* reserve(std::uint32_t size) {
    senders_.lock();
    const std::size_t need = recordSize(size);
    if (need > bytes_.size()) {
      senders_.unlock();
      return nullptr;
    }
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t at = std::size_t(tail % bytes_.size());
    const std::size_t toEnd = bytes_.size() - at;
    const std::size_t skip = need > toEnd ? toEnd : 0;
    if (tail + skip + need - head_.load(std::memory_order_acquire) > bytes_.size()) {
      senders_.unlock();
      return nullptr;
    }
    if (skip) std::memcpy(&bytes_[at], &kWrapMark, 4);
    pendingTail_ = tail + skip + need;
    std::uint8_t* record = &bytes_[std::size_t((tail + skip) % bytes_.size())];
    std::memcpy(record, &size, 4);
    return record + 4;
  }

  void commit() {
    tail_.store(pendingTail_);
    senders_.unlock();
    // Pairs with the writer's flag: either it sees the new tail or this sees it asleep.
    if (sleeping_.load()) {
      std::lock_guard lock(sleepLock_);
      wake_.notify_one();
    }
  }

  bool owns(const std::uint8_t* packet) const {
    return packet >= bytes_.data() && packet < bytes_.data() + bytes_.size();
  }

 private:
  static constexpr std::uint32_t kWrapMark = 0xFFFFFFFF;
  static std::size_t recordSize(std::uint32_t size) { return (std::size_t(size) + 4 + 3) & ~std::size_t(3); }

  void writeLoop() {
    std::uint64_t head = 0;
    while (!stop_.load()) {
      const std::uint64_t tail = tail_.load(std::memory_order_acquire);
      if (head == tail) {
        sleeping_.store(true);
        std::unique_lock lock(sleepLock_);
        wake_.wait(lock, [&] { return stop_.load() || tail_.load() != head; });
        sleeping_.store(false);
        continue;
      }
      while (head != tail) {
        const std::size_t at = std::size_t(head % bytes_.size());
        std::uint32_t size;
        std::memcpy(&size, &bytes_[at], 4);
        if (size == kWrapMark) {
          head += bytes_.size() - at;
          continue;
        }
        // The kernel takes the packet whole or drops it, as a full ring would.
        while (write(fd_, &bytes_[at + 4], size) < 0 && errno == EINTR) {
        }
        head += recordSize(size);
        head_.store(head, std::memory_order_release);
      }
      head_.store(head, std::memory_order_release);
    }
  }

  int fd_;
  std::vector<std::uint8_t> bytes_;
  std::atomic<std::uint64_t> head_{0};  // written by the writer
  std::atomic<std::uint64_t> tail_{0};  // written by the senders
  std::mutex senders_;
  std::uint64_t pendingTail_ = 0;  // under senders_
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> stop_{false};
  std::mutex sleepLock_;
  std::condition_variable wake_;
  std::thread writer_;
};

class LinuxTunSession final : public TunSession {
 public:
  LinuxTunSession(int fd, std::string name, std::size_t sendRingBytes)
      : fd_(fd), name_(std::move(name)), recvBuf_(kMaxPacket + 1), sendRing_(fd, sendRingBytes) {}
  ~LinuxTunSession() override { setLinkAdminState(name_, false); }

  int readWaitHandle() const override { return fd_; }

  TunPacketView receivePacket(std::uint32_t* error) override {
    for (;;) {
      ssize_t n = read(fd_, recvBuf_.data(), recvBuf_.size());
      if (n > 0) return {recvBuf_.data(), std::uint32_t(n)};
      if (n < 0 && errno == EINTR) continue;
      if (error) *error = (n == 0 || errno == EAGAIN) ? kTunNoMoreItems : std::uint32_t(errno);
      return {};
    }
  }

  void releaseReceivePacket(const std::uint8_t*) override {}

  std::uint8_t* allocateSendPacket(std::uint32_t size) override {
    if (size == 0 || size > kMaxPacket) return nullptr;
    return sendRing_.reserve(size);
  }

  void sendPacket(std::uint8_t* packet) override {
    if (sendRing_.owns(packet)) sendRing_.commit();
  }

 private:
  int fd_;
  std::string name_;
  std::vector<std::uint8_t> recvBuf_;
  SendRing sendRing_;  // last: its writer stops before the rest goes
};

class LinuxTunAdapter final : public TunAdapter {
 public:
  LinuxTunAdapter(int fd, std::string name, unsigned index) : fd_(fd), name_(std::move(name)), index_(index) {}
  // The device is not persistent: it goes away with its descriptor.
  ~LinuxTunAdapter() override { close(fd_); }

  std::uint64_t luid() const override { return index_; }

  // A deleted device detaches its descriptors: they answer EBADFD from then on.
  bool exists() const override {
    ifreq req{};
    return ioctl(fd_, TUNGETIFF, &req) == 0;
  }

  std::unique_ptr<TunSession> startSession(std::uint32_t ringCapacity, std::uint32_t* error) override {
    if (ringCapacity == 0) {
      if (error) *error = EINVAL;
      return nullptr;
    }
    // A TUN link carries traffic only while it is up, which is what a running
    // session means for the adapter.
    if (int err = setLinkAdminState(name_, true); err != 0) {
      if (error) *error = std::uint32_t(err);
      return nullptr;
    }
    return std::make_unique<LinuxTunSession>(fd_, name_, ringCapacity);
  }

 private:
  int fd_;
  std::string name_;
  unsigned index_;
};

class LinuxTunDriver final : public TunDriver {
 public:
  std::unique_ptr<TunAdapter> createAdapter(const std::string& name, const std::string&, const TunGuid&,
                                            std::uint32_t* error) override {
    auto fail = [&](int err) -> std::unique_ptr<TunAdapter> {
      if (error) *error = std::uint32_t(err);
      return nullptr;
    };
    if (name.empty() || name.size() >= IFNAMSIZ) return fail(EINVAL);
    int fd = open(kCloneDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    ifreq req{};
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &req) != 0) {
      int err = errno;
      close(fd);
      return fail(err);
    }
    std::string actual(req.ifr_name);
    unsigned index = if_nametoindex(actual.c_str());
    if (index == 0) {
      int err = errno;
      close(fd);
      return fail(err);
    }
    return std::make_unique<LinuxTunAdapter>(fd, actual, index);
  }

  std::uint32_t runningDriverVersion() const override {
    utsname info{};
    if (uname(&info) != 0) return 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(info.release, "%u.%u", &major, &minor) < 1) return 0;
    return (std::uint32_t(major & 0xFFFF) << 16) | (minor & 0xFFFF);
  }
};

}  // namespace

TunLoadResult loadLinuxTunDriver(const std::string&) {
  // Every name stands for the kernel's TUN driver; it is there when its clone
  // device can be opened for reading and writing.
  TunLoadResult result;
  if (access(kCloneDevice, R_OK | W_OK) != 0) {
    result.error = std::uint32_t(errno);
    return result;
  }
  result.driver = std::make_unique<LinuxTunDriver>();
  return result;
}

}  // namespace platform
