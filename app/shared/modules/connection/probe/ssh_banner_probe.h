// Checks a TCP probe port: connects, reads until an SSH 2.0 version line, and
// reports the connect time. It never sends a byte, and classifies failures as
// the node's port or the local side so callers can tell the two apart.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <array>
#include <cerrno>
#include <optional>

#include "app/kit/cancel.h"
#include "app/kit/clock.h"
#include "app/kit/future.h"

namespace platform {
class TcpStream;
}

namespace connection {

enum class SshBannerFailure { port, local };

struct SshBannerResult {
  std::optional<int> latencyMs;
  std::optional<SshBannerFailure> failure;
};

// What went wrong inside a probe step: a socket error (with or without an
// operating-system code) or anything else (such as running out of time).
struct ProbeError {
  bool socketError = false;
  int code = 0;
};

struct SshBannerOptions {
  std::optional<QHostAddress> sourceAddress;
  QString sourceDevice;  // interface of the source address, bound as well when set
  kit::Duration timeout{0};
  kit::CancelToken cancelled;
};

// Splits the received stream into lines and decides on the version line.
class SshBannerLineReader {
 public:
  // True or false once the answer is known; nothing while more bytes are needed.
  std::optional<bool> feed(const char* data, std::size_t size);

 private:
  QByteArray line_;
  int skipped_ = 0;
};

class SshBannerProbe {
 public:
  static constexpr std::array<int, 6> localErrorCodes = {EACCES, EMFILE, EADDRNOTAVAIL,
                                                         ENETDOWN, ENETUNREACH, ENOBUFS};

  static kit::Task<SshBannerResult> probeDetailed(QHostAddress address, int port, SshBannerOptions options);
  static SshBannerFailure classifyFailure(const ProbeError& error);
  // Reads `connection` until the answer is known, the stream ends or `limit` passes.
  static kit::Task<bool> readBanner(platform::TcpStream& connection, kit::Duration limit);
};

}  // namespace connection
