#include "app/shared/modules/connection/allowed_ips/safe_get_ip.h"

#include <algorithm>

namespace connection {

std::string safeGetIp(std::string_view address) {
  const auto colons = std::count(address.begin(), address.end(), ':');
  // With no colon, find gives npos and substr then takes the whole text.
  if (colons <= 1) return std::string(address.substr(0, address.find(':')));
  if (address.find('.') != std::string_view::npos) return std::string(address.substr(0, address.rfind(':')));
  return std::string(address);
}

}  // namespace connection
