#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wireguard/wiped_text.h"

// Encoder and decoder of the cross-platform WireGuard userspace control
// protocol ("set=1" / "get=1" on the adapter's control socket).
namespace platform {

using WireGuardKeyBytes = std::array<std::uint8_t, 32>;

// Builds one "set=1" request line by line into a wiped text. Keys are written
// as lowercase hex straight into the output, so no other copy of them is made.
class UapiSetWriter {
 public:
  explicit UapiSetWriter(WipedText* out);

  void privateKey(std::span<const std::uint8_t, 32> key);
  void listenPort(std::uint16_t port);
  void replacePeers();
  // Starts a peer; the lines below apply to it until the next peer.
  void peer(std::span<const std::uint8_t, 32> publicKey);
  // Removes the peer started last; a later `peer` line with its key makes it anew.
  void removePeer();
  void endpoint(const sockaddr_in& address);
  void persistentKeepalive(std::uint16_t seconds);
  void replaceAllowedIps();
  void allowedIpv4(const std::array<std::uint8_t, 4>& address, std::uint8_t prefixLength);
  // Ends the request with its blank line.
  void finish();

 private:
  void line(std::string_view key, std::string_view value);
  WipedText* out_;
};

// One peer of a "get=1" answer. Only public data is kept.
struct UapiPeerState {
  WireGuardKeyBytes publicKey{};
  std::string endpoint;  // as the device wrote it, empty when none
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::int64_t lastHandshakeSec = 0;
  std::uint16_t persistentKeepalive = 0;
  std::vector<std::string> allowedIps;  // "a.b.c.d/n" texts in the device's order
};

// A decoded "get=1" answer. The private key line is recognised but its value
// is never copied out of the answer text.
struct UapiDeviceState {
  bool hasPrivateKey = false;
  std::uint16_t listenPort = 0;
  std::vector<UapiPeerState> peers;
  int errorNumber = 0;  // the answer's "errno"
};

// Decodes a complete "get=1" answer (up to and including its blank line).
// False with a reason for anything that is not a well-formed answer.
bool decodeUapiGetAnswer(std::string_view answer, UapiDeviceState* state, std::string* error);

// Reads the "errno=N" of a "set=1" answer; nullopt when the answer is malformed.
std::optional<int> decodeUapiSetAnswer(std::string_view answer);

// Lowercase hex of a key, and back (exactly 64 hex digits).
std::string keyToHex(std::span<const std::uint8_t, 32> key);
bool keyFromHex(std::string_view hex, WireGuardKeyBytes* key);

}  // namespace platform
