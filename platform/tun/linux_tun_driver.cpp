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
#include <mutex>
#include <vector>

#include "platform/link_flags/link_admin_state.h"
#include "platform/tun/tcp_offload.h"
#include "platform/tun/tun_driver.h"

namespace platform {
namespace {

constexpr const char* kCloneDevice = "/dev/net/tun";
constexpr std::uint32_t kMaxPacket = 0xFFFF;

// How a device was opened: with the virtio-net header before each packet, and
// which offloads it then uses.
struct TunMode {
  bool vnetHeader = false;
  bool coalesceWrites = false;
};

constexpr std::size_t kVnetSize = sizeof(VnetHeader);

class LinuxTunSession final : public TunSession {
 public:
  LinuxTunSession(int fd, std::string name, TunMode mode)
      : fd_(fd),
        name_(std::move(name)),
        mode_(mode),
        recvBuf_(kVnetSize + kMaxPacket + 1),
        sendBuf_(kSendPrefix + kMaxPacket) {}
  ~LinuxTunSession() override { setLinkAdminState(name_, false); }

  int readWaitHandle() const override { return fd_; }

  TunPacketView receivePacket(std::uint32_t* error) override {
    if (nextSegment_ < segmentSizes_.size()) return nextSegment();
    for (;;) {
      ssize_t n = read(fd_, recvBuf_.data(), recvBuf_.size());
      if (n > 0) {
        if (!mode_.vnetHeader) return {recvBuf_.data(), std::uint32_t(n)};
        if (TunPacketView packet = unwrap(std::size_t(n)); packet.data) return packet;
        continue;  // nothing this side can pass on
      }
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
      block = new (std::nothrow) std::uint8_t[kSendPrefix + size];
      if (!block) return nullptr;
    }
    std::memcpy(block, &size, 4);
    return block + kSendPrefix;
  }

  void sendPacket(std::uint8_t* packet) override {
    std::uint8_t* block = packet - kSendPrefix;
    std::uint32_t size;
    std::memcpy(&size, block, 4);
    if (!mode_.vnetHeader) {
      writeWhole(packet, size);
    } else if (!mode_.coalesceWrites) {
      writePlain(packet, size);
    } else {
      std::lock_guard lock(coalesceMutex_);
      if (!coalescer_.holding() || !coalescer_.merge(packet, size)) {
        writeHeldLocked();
        if (!coalescer_.start(packet, size)) writePlain(packet, size);
      }
    }
    if (block == sendBuf_.data())
      sendBusy_.store(false, std::memory_order_release);
    else
      delete[] block;
  }

  void flushSend() override {
    if (!mode_.coalesceWrites) return;
    std::lock_guard lock(coalesceMutex_);
    writeHeldLocked();
  }

 private:
  // Room before each packet for its length and the device's header.
  static constexpr std::size_t kSendPrefix = 4 + kVnetSize;

  void writeWhole(const std::uint8_t* data, std::size_t size) {
    // The kernel takes the packet whole or drops it; a full queue loses it like a full ring.
    while (write(fd_, data, size) < 0 && errno == EINTR) {
    }
  }

  // A packet that needs nothing from the device: an empty header in front.
  void writePlain(std::uint8_t* packet, std::size_t size) {
    std::memset(packet - kVnetSize, 0, kVnetSize);
    writeWhole(packet - kVnetSize, kVnetSize + size);
  }

  void writeHeldLocked() {
    if (!coalescer_.holding()) return;
    std::size_t size = 0;
    const std::uint8_t* data = coalescer_.take(&size);
    writeWhole(data, size);
  }

  // The packet behind the device's header: a checksum left for the device is
  // filled in, a large TCP packet is split into the link's segments.
  TunPacketView unwrap(std::size_t n) {
    if (n <= kVnetSize) return {};
    VnetHeader header;
    std::memcpy(&header, recvBuf_.data(), kVnetSize);
    std::uint8_t* packet = recvBuf_.data() + kVnetSize;
    const std::size_t size = n - kVnetSize;
    switch (header.gsoType & ~kVnetGsoEcn) {
      case kVnetGsoNone:
        if ((header.flags & kVnetNeedsCsum) && !completeChecksum(packet, size, header.csumStart, header.csumOffset))
          return {};
        return {packet, std::uint32_t(size)};
      case kVnetGsoTcpV4:
        if (!segmentTcpV4(packet, size, header.gsoSize, segments_, segmentSizes_)) return {};
        nextSegment_ = 0;
        segmentAt_ = 0;
        return nextSegment();
      default:
        return {};  // a kind of packet the device was not offered
    }
  }

  TunPacketView nextSegment() {
    const std::uint16_t size = segmentSizes_[nextSegment_++];
    TunPacketView view{segments_.data() + segmentAt_, size};
    segmentAt_ += size;
    return view;
  }

  int fd_;
  std::string name_;
  TunMode mode_;
  std::vector<std::uint8_t> recvBuf_;
  std::vector<std::uint8_t> segments_;  // the segments of the last large packet, back to back
  std::vector<std::uint16_t> segmentSizes_;
  std::size_t nextSegment_ = 0;
  std::size_t segmentAt_ = 0;
  std::vector<std::uint8_t> sendBuf_;
  std::atomic<bool> sendBusy_{false};
  std::mutex coalesceMutex_;
  TcpCoalescer coalescer_;
};

class LinuxTunAdapter final : public TunAdapter {
 public:
  LinuxTunAdapter(int fd, std::string name, unsigned index, TunMode mode)
      : fd_(fd), name_(std::move(name)), index_(index), mode_(mode) {}
  // The device is not persistent: it goes away with its descriptor.
  ~LinuxTunAdapter() override { close(fd_); }

  std::uint64_t ifIndex() const override { return index_; }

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
    return std::make_unique<LinuxTunSession>(fd_, name_, mode_);
  }

 private:
  int fd_;
  std::string name_;
  unsigned index_;
  TunMode mode_;
};

class LinuxTunDriver final : public TunDriver {
 public:
  explicit LinuxTunDriver(LinuxTunOffloads offloads) : offloads_(offloads) {}

  std::unique_ptr<TunAdapter> createAdapter(const std::string& name, const std::string&, const TunGuid&,
                                            std::uint32_t* error) override {
    auto fail = [&](int err) -> std::unique_ptr<TunAdapter> {
      if (error) *error = std::uint32_t(err);
      return nullptr;
    };
    if (name.empty() || name.size() >= IFNAMSIZ) return fail(EINVAL);
    TunMode mode;
    std::string actual;
    int fd = -1;
    if (offloads_.coalesceWrites || offloads_.segmentReads) {
      // A kernel without the offloads gets the plain device below.
      fd = openDevice(name, true, &actual);
      if (fd >= 0) {
        mode = {true, offloads_.coalesceWrites};
        const int headerSize = int(kVnetSize);
        const unsigned features = offloads_.segmentReads ? TUN_F_CSUM | TUN_F_TSO4 : 0;
        if (ioctl(fd, TUNSETVNETHDRSZ, &headerSize) != 0 || ioctl(fd, TUNSETOFFLOAD, features) != 0) {
          close(fd);
          fd = -1;
        }
      }
    }
    if (fd < 0) {
      mode = {};
      fd = openDevice(name, false, &actual);
      if (fd < 0) return fail(-fd);
    }
    unsigned index = if_nametoindex(actual.c_str());
    if (index == 0) {
      int err = errno;
      close(fd);
      return fail(err);
    }
    return std::make_unique<LinuxTunAdapter>(fd, actual, index, mode);
  }

  std::uint32_t runningDriverVersion() const override {
    utsname info{};
    if (uname(&info) != 0) return 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(info.release, "%u.%u", &major, &minor) < 1) return 0;
    return (std::uint32_t(major & 0xFFFF) << 16) | (minor & 0xFFFF);
  }

 private:
  // The descriptor of a new device, or minus the error number.
  static int openDevice(const std::string& name, bool vnetHeader, std::string* actual) {
    int fd = open(kCloneDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    ifreq req{};
    req.ifr_flags = IFF_TUN | IFF_NO_PI | (vnetHeader ? IFF_VNET_HDR : 0);
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &req) != 0) {
      int err = errno;
      close(fd);
      return -err;
    }
    *actual = req.ifr_name;
    return fd;
  }

  LinuxTunOffloads offloads_;
};

}  // namespace

TunDriverLoader linuxTunDriverLoader(LinuxTunOffloads offloads) {
  return [offloads](const std::string&) {
    // Every name stands for the kernel's TUN driver; it is there when its clone
    // device can be opened for reading and writing.
    TunLoadResult result;
    if (access(kCloneDevice, R_OK | W_OK) != 0) {
      result.error = std::uint32_t(errno);
      return result;
    }
    result.driver = std::make_unique<LinuxTunDriver>(offloads);
    return result;
  };
}

TunLoadResult loadLinuxTunDriver(const std::string& path) { return linuxTunDriverLoader(LinuxTunOffloads{})(path); }

}  // namespace platform
