#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/tunnel_service/ipc_server/ipc_test_client.h"
#include "tunnel_service/ipc/message.h"

namespace testsupport {

// The running program's pipe client: one request at a time, with the
// "stateChanged" events that arrive between replies kept in order.
class ServiceSession {
 public:
  // Connects to `socketPath`, retrying while the program is still starting.
  explicit ServiceSession(const std::string& socketPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool connected() const { return client_ && client_->connected(); }

  // Sends the request and returns its reply; nullopt when none came in time.
  std::optional<tunnelsvc::Message> request(const tunnelsvc::Message& message,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<tunnelsvc::Message> request(const std::string& type,
                                            std::vector<std::pair<std::string, std::string>> fields = {});

  // Reads until at least `count` events arrived.
  bool waitForEvents(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Reads the remaining events until the program closes the connection.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Every event so far as "state@generation", with ":error" when it had one.
  const std::vector<std::string>& events() const { return events_; }

 private:
  // Reads one frame; events are kept, anything else is returned.
  enum class Read { Event, Other, Nothing };
  Read readOne(std::chrono::steady_clock::time_point deadline, std::optional<tunnelsvc::Message>* other);

  std::optional<IpcTestClient> client_;
  std::vector<std::string> events_;
};

}  // namespace testsupport
