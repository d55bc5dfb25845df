#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace testsupport {

// The test service node (test_node/service_node.py) running in a namespace.
// Stopped (by its pid) when the object goes away.
class ServiceNodeProcess {
 public:
  struct Options {
    std::string listen = "0.0.0.0";
    std::string clientKey;  // "ssh-ed25519 <base64>"
    std::string mode = "normal";
    std::string tun;         // TUN device to create, empty for none
    std::string tunAddress;  // address/prefix of that device
    long long bulkBytes = 0;
    int bulkChunk = 0;  // bytes per channel message in bulk-source mode; 0 = the node's default
    // A compiled node to run instead of the script (normal and bulk modes only; it logs no events).
    std::string program;
  };

  ServiceNodeProcess(const TestNetns& ns, const Options& options);
  ~ServiceNodeProcess();
  ServiceNodeProcess(const ServiceNodeProcess&) = delete;
  ServiceNodeProcess& operator=(const ServiceNodeProcess&) = delete;

  bool ready() const { return port_ != 0; }
  unsigned port() const { return port_; }
  // The host key the node announces: "ssh-ed25519 <base64>".
  const std::string& hostKey() const { return hostKey_; }
  // Everything the node logged so far.
  std::string events() const;
  // Waits until the node's log holds `text`.
  bool waitForEvent(const std::string& text, int timeoutMs = 5000) const;
  void stop();
  // Freezes the node (SIGSTOP): it reads and sends nothing until resumed.
  void pause();
  void resume();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  unsigned port_ = 0;
  std::string hostKey_;
  std::string logPath_;
};

}  // namespace testsupport
