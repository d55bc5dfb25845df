#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kNotifySocketEnv = "NOTIFY_SOCKET";

// $NOTIFY_SOCKET when systemd started us (Type=notify), else nullopt.
std::optional<std::string> notifySocketFromEnvironment();

// Sends service status to systemd over its notify socket: one datagram of
// "KEY=VALUE" lines per call ("READY=1", "STOPPING=1", "STATUS=...").
class SystemdNotifier {
 public:
  // `address` is a socket path, or "@name" for the abstract namespace.
  explicit SystemdNotifier(std::string address) : address_(std::move(address)) {}

  // Returns 0 or the errno of the failed send.
  int send(const std::string& state) const;

 private:
  std::string address_;
};

}  // namespace platform
