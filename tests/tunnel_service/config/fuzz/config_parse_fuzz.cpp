// Feeds arbitrary requests to the configuration parsers and checks the
// invariants the engines rely on. Input: fields as key=value separated by 0x1F;
// a token starting with "blob=" takes the rest of the input as the blob.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel_service/config/base64.h"
#include "tunnel_service/config/tunnel_config.h"

namespace {

using namespace tunnelsvc;

// Aborts rather than using assert, so the check also holds in builds with NDEBUG and the fuzzer
// sees a crash.
void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkCanonical(const WireGuardTunnelConfig& config) {
  const auto& allowed = config.driver.allowedIps;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    check(allowed[i].prefixLength <= 32);
    if (allowed[i].prefixLength < 32) {
      // Mask of the host bits: /8 gives 0x00ffffff. A /32 is skipped above because shifting a
      // 32-bit value by 32 is undefined.
      const std::uint32_t host = allowed[i].prefixLength == 0 ? ~0u : ~0u >> allowed[i].prefixLength;
      check((ipv4ToHostOrder(allowed[i].address) & host) == 0);
    }
    if (i > 0) {
      const auto a = ipv4ToHostOrder(allowed[i - 1].address);
      const auto b = ipv4ToHostOrder(allowed[i].address);
      check(a < b || (a == b && allowed[i - 1].prefixLength < allowed[i].prefixLength));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> fields;
  std::span<const std::uint8_t> blob;
  std::size_t position = 0;
  while (position < input.size()) {
    // Tested only at the start of a token and before looking for a separator, so the blob may
    // itself contain 0x1F bytes.
    if (input.substr(position, 5) == "blob=") {
      blob = std::span<const std::uint8_t>(data + position + 5, size - position - 5);
      break;
    }
    std::size_t end = input.find('\x1f', position);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    const std::string_view token = input.substr(position, end - position);
    const std::size_t equals = token.find('=');
    if (equals != std::string_view::npos) {
      // Splits at the first '=', so "a=b=c" becomes key "a" with value "b=c"; a token without '='
      // is dropped.
      fields.emplace_back(token.substr(0, equals), token.substr(equals + 1));
    }
    position = end + 1;
  }
  const FieldListReader reader(fields, blob);

  WireGuardTunnelConfig config;
  std::string error;
  if (parseWireGuardTunnelConfig(reader, &config, &error)) {
    config.normalize();
    checkCanonical(config);
    WireGuardTunnelConfig again = config;
    again.normalize();
    // Normalizing a second time must change nothing that the fingerprint covers.
    check(WireGuardConfigFingerprint(again).compare(WireGuardConfigFingerprint(config)) == 0);
    if (config.validate(&error)) {
      const NetworkSettings settings = makeWireGuardNetworkSettings(config);
      check(parseIpv4Address(settings.clientIp).has_value());
      check(settings.routes.size() == config.driver.allowedIps.size());
    } else {
      // A refusal must come with a message, here as in the parse failure below.
      check(!error.empty());
    }
  } else {
    check(!error.empty());
  }

  // Runs whether or not the WireGuard parse succeeded; this parser reports no failure, so its
  // results must hold for arbitrary fields.
  const OnlineTunnelConfig online = parseOnlineTunnelConfig(reader);
  const SshSessionConfig session = makeSshSessionConfig(online);
  check(session.port != 0);
  check(session.privateKey.size() == blob.size());
  for (const NetworkRoute& route : makeNetworkSettings(online).routes) {
    check(route.prefixLength <= 32);
  }

  // Feeds each value straight to the low-level parsers too, whatever its key, so they are reached
  // without a valid configuration around them.
  for (const auto& [key, value] : fields) {
    if (const auto prefix = parseIpv4Prefix(value)) {
      check(prefix->prefixLength <= 32);
    }
    SecretBytes decoded;
    if (decodeBase64(value, decoded)) {
      check(!decoded.empty());
    }
  }
  return 0;
}
