// The 37-byte UDP probe packet that nodes echo byte for byte: "YARV", version 1,
// big-endian sequence, 16-byte nonce, big-endian send time in epoch milliseconds.
// Answers are never parsed; an echo counts only when it equals a packet we sent.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace connection {

// A rejected argument: which one, why, and the value found.
struct ArgumentError {
  std::string name;
  std::string message;
  std::int64_t value = 0;
};

struct ProbePacketBuild {
  QByteArray packet;                  // empty when `error` is set
  std::optional<ArgumentError> error;
};

class YarvProbePacket {
 public:
  static constexpr int kLength = 37;
  static constexpr int kNonceLength = 16;

  // Send time from the process clock's wall time.
  static ProbePacketBuild build(const QByteArray& nonce, std::uint64_t sequence);
  static ProbePacketBuild build(const QByteArray& nonce, std::uint64_t sequence, std::uint64_t sentAtEpochMs);
  // 16 bytes from OpenSSL's CSPRNG.
  static QByteArray makeNonce();
  static bool matchesRequest(const QByteArray& response, const QByteArray& request);
};

}  // namespace connection
