#include "tunnel_service/service/startup_checks.h"

#include <linux/capability.h>

#include <charconv>

namespace tunnelsvc {

bool isDnsClientDisabled(std::string_view state) {
  return state == "disabled" || state == "masked" || state == "masked-runtime";
}

std::optional<std::uint64_t> parseDriverVersion(std::string_view text) {
  std::uint64_t version = 0;
  int parts = 0;
  size_t pos = 0;
  while (parts < 4) {
    size_t end = text.find('.', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 0xFFFF) {
      return std::nullopt;
    }
    version |= static_cast<std::uint64_t>(value) << (16 * (3 - parts));
    ++parts;
    if (end == std::string_view::npos) {
      return version;
    }
    pos = end + 1;
  }
  return std::nullopt;  // more than four parts
}

bool isOutdatedVirtioVersion(std::uint64_t version) {
  constexpr std::uint64_t kFirst = 40ull << 48;
  constexpr std::uint64_t kLast = (100ull << 48) | (85ull << 32) | (104ull << 16) | 20799ull;
  return version >= kFirst && version <= kLast;
}

// CAP_NET_ADMIN: TUN devices, addresses, routes, link settings, and the
//   userspace WireGuard process the engine starts (it inherits the bounding set).
// CAP_NET_RAW: sockets bound to the physical interface (SO_BINDTODEVICE) for the
//   tunnel's own traffic.
// CAP_CHOWN: the socket endpoint is handed to the group "orbelan", which root is
//   normally not a member of; the endpoint is created after the drop.
// CAP_DAC_OVERRIDE: the daily log goes into a folder that the pipe client names
//   and may own; root needs it to create files there.
// Everything else goes (module loading, mounts, setuid, ptrace, raw I/O, ...).
std::vector<int> runtimeCapabilities() { return {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_NET_ADMIN, CAP_NET_RAW}; }

}  // namespace tunnelsvc
