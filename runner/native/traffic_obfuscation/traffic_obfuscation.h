// Starts and stops the traffic-obfuscation relay: the auxiliary program in client
// mode, listening on this machine only, wrapping the tunnel's UDP into fake TCP
// towards the endpoint the caller names. It needs raw sockets, which the
// administrator grants to the program file; nothing here asks for elevation. Stopping
// touches only the processes this runner started.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/process_tracker/process_tracker.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace runner::obfuscation {

inline constexpr const char* kListenAddress = "127.0.0.1:50001";

using Result = std::variant<std::string, uiengine::PlatformError>;

// ORBELAN_OBFUSCATION_PROGRAM, else native/udp2raw_mp beside the running program.
std::string obfuscationProgramPath();

// The program's argv for an endpoint; the endpoint stays one element, unquoted.
std::vector<std::string> obfuscationArgv(const std::string& program, const std::string& endpoint);

class TrafficObfuscation {
 public:
  TrafficObfuscation(std::string program, std::unique_ptr<platform::ProcessTracker> tracker)
      : program_(std::move(program)), tracker_(std::move(tracker)) {}

  // startObfuscation; arguments as the channel received them.
  Result start(const uiengine::Value& arguments);
  // stopObfuscation; may wait up to 2 s for a program that ignores SIGTERM. Safe to
  // call from another thread than start.
  Result stop();

 private:
  std::mutex lock_;  // one start or stop at a time
  std::string program_;
  std::unique_ptr<platform::ProcessTracker> tracker_;
};

// The runner's instance: the configured program, the record in the runtime folder.
std::shared_ptr<TrafficObfuscation> makeTrafficObfuscation();

}  // namespace runner::obfuscation
