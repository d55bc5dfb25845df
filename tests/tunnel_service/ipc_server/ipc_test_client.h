#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unix_socket/unique_fd.h"
#include "tunnel_service/ipc/message.h"

namespace testsupport {

// A client of the service socket speaking the frame protocol, for tests.
class IpcTestClient {
 public:
  // Connects to `path`; check connected().
  explicit IpcTestClient(const std::string& path);

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Writes raw bytes / one frame with the given length field and payload.
  bool sendRaw(const std::vector<std::uint8_t>& bytes);
  bool sendFrame(const std::vector<std::uint8_t>& payload);
  bool sendMessage(const tunnelsvc::Message& message);

  // Reads one frame; nullopt on time-out, close or error.
  std::optional<std::vector<std::uint8_t>> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads and decodes one frame; nullopt also when it does not decode.
  std::optional<tunnelsvc::Message> readMessage(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // True when the server closed the connection (end of stream) within `timeout`,
  // discarding whatever arrives before.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  void close() { fd_.reset(); }

 private:
  bool readExact(void* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
  platform::UniqueFd fd_;
};

std::vector<std::uint8_t> bytesOf(const std::string& text);

tunnelsvc::Message makeMessage(const std::string& type,
                               std::vector<std::pair<std::string, std::string>> fields = {});

// A folder under /tmp removed with its contents when the object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
