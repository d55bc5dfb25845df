#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/link_flags/link_admin_state.h"
#include "platform/tun/tun_driver.h"

namespace platform {
namespace {

constexpr const char* kCloneDevice = "/dev/net/tun";
constexpr std::uint32_t kMaxPacket = 0xFFFF;

class LinuxTunSession final : public TunSession {
 public:
  LinuxTunSession(int fd, std::string name) : fd_(fd), name_(std::move(name)), recvBuf_(kMaxPacket + 1), sendBuf_(kMaxPacket + 4) {}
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
    // The sender normally has the session's own buffer; a second sender at the
    // same time gets a block of its own.
    std::uint8_t* block;
    bool expected = false;
    if (sendBusy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      block = sendBuf_.data();
    } else {
      block = new (std::nothrow) std::uint8_t[size + 4];
      if (!block) return nullptr;
    }
    std::memcpy(block, &size, 4);
    return block + 4;
  }

  void sendPacket(std::uint8_t* packet) override {
    std::uint8_t* block = packet - 4;
    std::uint32_t size;
    std::memcpy(&size, block, 4);
    // The kernel takes the packet whole or drops it; a full queue loses it like a full ring.
    while (write(fd_, packet, size) < 0 && errno == EINTR) {
    }
    if (block == sendBuf_.data())
      sendBusy_.store(false, std::memory_order_release);
    else
      delete[] block;
  }

 private:
  int fd_;
  std::string name_;
  std::vector<std::uint8_t> recvBuf_;
  std::vector<std::uint8_t> sendBuf_;
  std::atomic<bool> sendBusy_{false};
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
    return std::make_unique<LinuxTunSession>(fd_, name_);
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
