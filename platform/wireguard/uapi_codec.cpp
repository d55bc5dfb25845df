/*
 * Turns WireGuard settings into the text of the control protocol and reads the device's answers
 * back. UapiSetWriter appends "key=value" lines to the caller's WipedText: the constructor writes
 * the opening line, device settings come next, then a peer() call ahead of the lines that belong
 * to that peer, and finish() last. The writer does not check this order. Both decoders insist on
 * an errno line and a terminating blank line, but a nonzero errno still counts as a successful
 * decode, so the caller has to look at the number.
 */
#include "platform/wireguard/uapi_codec.h"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Gives 0 to 15, or -1 for a character that is not a hex digit. Both letter cases are read,
// although keys are written in lowercase.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class T>
bool parseUnsigned(std::string_view text, T* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // Both checks are needed: from_chars stops at the first character that does not fit and still
  // reports success, so "51820x" would pass as 51820 without the test of end. A number too large
  // for T, such as 65536 for a 16-bit port, shows up in ec.
  return ec == std::errc() && end == text.data() + text.size();
}

template <class T>
bool parseSigned(std::string_view text, T* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string keyToHex(std::span<const std::uint8_t, 32> key) {
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : key) {
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 0xF]);
  }
  return hex;
}

bool keyFromHex(std::string_view hex, WireGuardKeyBytes* key) {
  if (hex.size() != 64) return false;
  // Decoded into a local first, so *key keeps its old value when a digit is bad.
  WireGuardKeyBytes out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hexValue(hex[2 * i]);
    int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      wipeMemory(out.data(), out.size());
      return false;
    }
    // The first digit is the high half: "af" gives 10 << 4 | 15 = 175.
    out[i] = std::uint8_t(hi << 4 | lo);
  }
  *key = out;
  wipeMemory(out.data(), out.size());
  return true;
}

UapiSetWriter::UapiSetWriter(WipedText* out) : out_(out) { out_->append("set=1\n"); }

void UapiSetWriter::line(std::string_view key, std::string_view value) {
  out_->append(key);
  out_->push_back('=');
  out_->append(value);
  out_->push_back('\n');
}

// Does not go through keyToHex as peer() does: the std::string from there would be freed with the
// digits of the secret still in memory.
void UapiSetWriter::privateKey(std::span<const std::uint8_t, 32> key) {
  out_->append("private_key=");
  for (std::uint8_t b : key) {
    out_->push_back(kHexDigits[b >> 4]);
    out_->push_back(kHexDigits[b & 0xF]);
  }
  out_->push_back('\n');
}

void UapiSetWriter::listenPort(std::uint16_t port) { line("listen_port", fmt::format("{}", port)); }

void UapiSetWriter::replacePeers() { line("replace_peers", "true"); }

void UapiSetWriter::peer(std::span<const std::uint8_t, 32> publicKey) { line("public_key", keyToHex(publicKey)); }

void UapiSetWriter::endpoint(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  // sin_port is held in network byte order, so it is swapped before printing.
  line("endpoint", fmt::format("{}:{}", text, ntohs(address.sin_port)));
}

void UapiSetWriter::persistentKeepalive(std::uint16_t seconds) {
  line("persistent_keepalive_interval", fmt::format("{}", seconds));
}

void UapiSetWriter::removePeer() { line("remove", "true"); }

void UapiSetWriter::replaceAllowedIps() { line("replace_allowed_ips", "true"); }

void UapiSetWriter::allowedIpv4(const std::array<std::uint8_t, 4>& a, std::uint8_t prefixLength) {
  line("allowed_ip", fmt::format("{}.{}.{}.{}/{}", a[0], a[1], a[2], a[3], prefixLength));
}

void UapiSetWriter::finish() { out_->push_back('\n'); }

bool decodeUapiGetAnswer(std::string_view answer, UapiDeviceState* state, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  // Filled locally and moved out at the end, so *state is untouched whenever decoding fails.
  UapiDeviceState result;
  UapiPeerState* peer = nullptr;
  bool sawErrno = false;
  bool sawEnd = false;
  std::size_t pos = 0;
  while (pos < answer.size()) {
    std::size_t eol = answer.find('\n', pos);
    if (eol == std::string_view::npos) return fail("answer line without newline");
    std::string_view line = answer.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) {
      sawEnd = true;
      break;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("answer line without '='");
    std::string_view key = line.substr(0, eq);
    // The split is at the first '=', so a value may itself contain that character.
    std::string_view value = line.substr(eq + 1);
    // The device lists its own keys first, then one block per peer.
    if (key == "errno") {
      // Tested ahead of the peer check, so the errno line is accepted after the peer blocks as
      // well as before them.
      if (!parseSigned(value, &result.errorNumber)) return fail("bad errno value");
      sawErrno = true;
    } else if (key == "private_key") {
      if (peer != nullptr) return fail("private_key inside a peer");
      result.hasPrivateKey = true;
    } else if (key == "listen_port") {
      if (peer != nullptr || !parseUnsigned(value, &result.listenPort)) return fail("bad listen_port");
    } else if (key == "public_key") {
      result.peers.emplace_back();
      // Taken anew for each peer, because emplace_back may move the vector's elements and leave
      // the earlier pointer dangling.
      peer = &result.peers.back();
      if (!keyFromHex(value, &peer->publicKey)) return fail("bad peer public_key");
    } else if (peer == nullptr) {
      // Other device-level keys (fwmark, ...) carry nothing the service uses.
    } else if (key == "endpoint") {
      peer->endpoint = std::string(value);
    } else if (key == "rx_bytes") {
      if (!parseUnsigned(value, &peer->rxBytes)) return fail("bad rx_bytes");
    } else if (key == "tx_bytes") {
      if (!parseUnsigned(value, &peer->txBytes)) return fail("bad tx_bytes");
    } else if (key == "last_handshake_time_sec") {
      if (!parseSigned(value, &peer->lastHandshakeSec)) return fail("bad last_handshake_time_sec");
    } else if (key == "persistent_keepalive_interval") {
      if (!parseUnsigned(value, &peer->persistentKeepalive)) return fail("bad persistent_keepalive_interval");
    } else if (key == "allowed_ip") {
      peer->allowedIps.emplace_back(value);
    }
  }
  // An answer cut off after a complete line runs out of text without meeting the blank line and
  // ends here. Text behind the blank line is not looked at.
  if (!sawEnd) return fail("answer not terminated by a blank line");
  if (!sawErrno) return fail("answer without errno");
  if (state) *state = std::move(result);
  return true;
}

std::optional<int> decodeUapiSetAnswer(std::string_view answer) {
  constexpr std::string_view kPrefix = "errno=";
  if (answer.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::size_t eol = answer.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  int value = 0;
  if (!parseSigned(answer.substr(kPrefix.size(), eol - kPrefix.size()), &value)) return std::nullopt;
  // eol + 1 is at most answer.size(), where substr yields an empty view and does not throw. So
  // "errno=0\n" alone is refused, while "errno=0\n\n" gives 0.
  if (answer.substr(eol + 1, 1) != "\n") return std::nullopt;
  return value;
}

}  // namespace platform
