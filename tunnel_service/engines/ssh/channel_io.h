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
  // Waits up to `timeoutMs` for the socket in the directions the library is
  // blocked on, or for a wake-up (stop, a packet queued). False when the wait
  // failed or a stop was asked for.
  virtual bool wait(int timeoutMs) = 0;
};

}  // namespace tunnelsvc
