#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace tunnelsvc {

// The channel operations the packet pump drives; results follow the SSH
// library's conventions (bytes moved, or a negative code, -37 = would block).
class ChannelIo {
 public:
  static constexpr int kWouldBlock = -37;

  virtual ~ChannelIo() = default;
  virtual ssize_t write(const std::uint8_t* data, std::size_t size) = 0;
  virtual ssize_t read(std::uint8_t* buffer, std::size_t size) = 0;
  virtual bool eof() = 0;
  virtual int keepaliveSend() = 0;
  // True while the library holds an SSH message that is only partly on the
  // socket. Until it is out, only the call that started it may be made again:
  // the library refuses to start another message meanwhile.
  virtual bool sendPending() = 0;
  // Waits up to `timeoutMs` for the socket in the directions the library is
  // blocked on (only for room to send while a message is partly sent), or for a
  // wake-up: a stop, or a packet queued unless `outboundBlocked` (the pump has
  // packets it cannot write yet). False when the wait failed or a stop was
  // asked for.
  virtual bool wait(int timeoutMs, bool outboundBlocked) = 0;
};

}  // namespace tunnelsvc
