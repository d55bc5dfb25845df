// What the macOS client asks its native side about the packet tunnel. This
// application has no such side: the null answerer says "nothing" (or false) to
// every question, and tests script the answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/yarv/vpn_macos/macos_extension_decision.h"

namespace yarv {

// Why the system last stopped the tunnel.
struct MacOSStopReason {
  int64_t rawValue = 0;  // 1: the user stopped it in the system's settings
  bool local = false;    // this application asked for the stop
  int64_t atMs = 0;      // wall-clock time of the stop
};

class MacOSNativeQueries {
 public:
  virtual ~MacOSNativeQueries() = default;

  virtual std::optional<MacOSStartError> lastStartError() { return std::nullopt; }
  virtual std::optional<MacOSStopReason> lastStopReason() { return std::nullopt; }
  // The manager's disconnect code the tunnel kept while the application was away.
  virtual std::optional<int> persistedDisconnectCode() { return std::nullopt; }
  // Ends the tunnel's logical session; true when the native side did.
  virtual bool endLogicalSession() { return false; }
  virtual std::optional<std::map<std::string, std::string>> nativeConfigMap() { return std::nullopt; }
  // A build distributed as a disk image (outside the store).
  virtual bool isDiskImageBuild() { return false; }
  virtual std::string systemVersionText() { return {}; }
};

}  // namespace yarv
