// The host part of a "host:port" address text.
#pragma once

#include <string>
#include <string_view>

namespace connection {

// Host without port; IPv6 texts without a "." come back whole.
std::string safeGetIp(std::string_view address);

}  // namespace connection
