#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Error of TunSession::receivePacket when the receive ring is empty: wait on
// the read-wait handle, then try again.
inline constexpr std::uint32_t kTunNoMoreItems = 259;

using TunGuid = std::array<std::uint8_t, 16>;

struct TunPacketView {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// One packet session on an adapter (its receive and send rings). The receive
// side and the send side may be used from two different threads.
class TunSession {
 public:
  virtual ~TunSession() = default;  // ends the session

  // Pollable descriptor that turns readable when packets can be received.
  virtual int readWaitHandle() const = 0;
  // The next packet, valid until releaseReceivePacket. No packet: data is null
  // and `error` is kTunNoMoreItems (ring empty) or another error number.
  virtual TunPacketView receivePacket(std::uint32_t* error) = 0;
  virtual void releaseReceivePacket(const std::uint8_t* packet) = 0;
  // Room for one packet of `size` bytes in the send ring, or null when full.
  virtual std::uint8_t* allocateSendPacket(std::uint32_t size) = 0;
  // Hands a filled packet from allocateSendPacket to the adapter. The adapter
  // may hold it back to join it with the next ones until flushSend.
  virtual void sendPacket(std::uint8_t* packet) = 0;
  // Writes whatever sendPacket held back; called after each burst of sends.
  virtual void flushSend() = 0;
};

// A layer-3 adapter; destroying it removes the adapter from the system.
class TunAdapter {
 public:
  virtual ~TunAdapter() = default;
  // The adapter's identifier for the network configuration (the interface index).
  virtual std::uint64_t ifIndex() const = 0;
  virtual std::unique_ptr<TunSession> startSession(std::uint32_t ringCapacity, std::uint32_t* error) = 0;
  // False once the adapter is gone from the system (another program or a
  // crashed driver removed it); its handles then carry nothing any more.
  virtual bool exists() const { return true; }
};

// The TUN driver: makes adapters (TUN links).
class TunDriver {
 public:
  virtual ~TunDriver() = default;
  virtual std::unique_ptr<TunAdapter> createAdapter(const std::string& name, const std::string& tunnelType,
                                                    const TunGuid& requestedGuid, std::uint32_t* error) = 0;
  // Major version in the high 16 bits, minor in the low 16 bits.
  virtual std::uint32_t runningDriverVersion() const = 0;
};

struct TunLoadResult {
  std::unique_ptr<TunDriver> driver;  // null when loading failed
  std::uint32_t error = 0;            // errno: why the driver cannot be used
  std::string missingExport;          // an entry point a test driver lacks
};

// Opens the driver; `path` names its device.
using TunDriverLoader = std::function<TunLoadResult(const std::string& path)>;

// The Linux TUN device (/dev/net/tun) in the calling thread's network namespace.
TunLoadResult loadLinuxTunDriver(const std::string& path);

// Which of the TUN device's offloads the Linux driver uses; a kernel that
// refuses them gets the plain device.
struct LinuxTunOffloads {
  // Consecutive segments of one TCP flow written as one packet for the kernel.
  bool coalesceWrites = true;
  // The kernel hands large TCP packets, split here into packets of the link's size.
  bool segmentReads = true;
};
TunDriverLoader linuxTunDriverLoader(LinuxTunOffloads offloads);

}  // namespace platform
