// gRPC options of one unary manager call: its time limit and the "authorization"
// metadata value (the raw access token), or no metadata at all.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace app {

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{10000};

struct CallOptions {
  std::chrono::milliseconds timeout = kDefaultCallTimeout;
  // Sent as "authorization" when set (also when empty); nothing is sent when unset.
  std::optional<std::string> authorization;
};

}  // namespace app
