#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelsvc {

// The unit whose state stands for the DNS client service.
inline constexpr const char* kDnsClientUnit = "systemd-resolved.service";
// The paravirtual network driver whose version is checked.
inline constexpr const char* kVirtioNetDriver = "virtio_net";

inline constexpr const char* kDnsClientDisabledWarning =
    "warning: the Dnscache service is disabled; tunnel DNS will be set but name resolution will fail";
inline constexpr const char* kVirtioOutdatedWarning =
    "warning: the VirtIO network driver (NetKVM) is out of date and may cause known problems; "
    "please update to v100.85.104.20800 or later";

// A unit file state that means the DNS client cannot run ("disabled", "masked").
bool isDnsClientDisabled(std::string_view unitFileState);

// "a.b.c.d" (missing trailing parts read as 0) as one number with a in the top
// 16 bits; nullopt for anything else or a part above 65535.
std::optional<std::uint64_t> parseDriverVersion(std::string_view text);

// Versions from 40.0.0.0 through 100.85.104.20799 have known problems.
bool isOutdatedVirtioVersion(std::uint64_t version);

// Capabilities the service keeps at run time (see the note in startup_checks.cpp).
std::vector<int> runtimeCapabilities();

}  // namespace tunnelsvc
