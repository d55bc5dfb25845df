/*
 * Blocking client for the server tests, with a temporary folder and small message helpers. Sending
 * goes from message to frame to raw bytes, and tests may enter at the lower steps to send what a
 * proper client would not. Reading goes the other way under one deadline, and failures come back
 * as false or nullopt.
 */
#include "tests/tunnel_service/ipc_server/ipc_test_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tunnel_service/ipc/frame.h"

namespace testsupport {
namespace {

// True once `fd` has something to read (or was closed) before `deadline`.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Less than a millisecond left counts as expired. A negative timeout must not reach poll, which
  // would then wait without end.
  if (left.count() <= 0) {
    return false;
  }
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace


IpcTestClient::IpcTestClient(const std::string& path) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // fd_ is set only after connect succeeds, so a failed attempt does not leave a half-open
    // socket in the object.
    fd_ = std::move(fd);
  }
}

bool IpcTestClient::sendRaw(const std::vector<std::uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IpcTestClient::sendFrame(const std::vector<std::uint8_t>& payload) {
  // The size is not checked against the frame limit, so a test can also send payloads the server
  // must refuse.
  auto header = tunnelsvc::encodeFrameLength(static_cast<std::uint32_t>(payload.size()));
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return sendRaw(bytes);
}

bool IpcTestClient::sendMessage(const tunnelsvc::Message& message) {
  return sendFrame(message.encode());
}

bool IpcTestClient::readExact(void* buffer, size_t size, std::chrono::steady_clock::time_point deadline) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    if (!waitReadable(fd_.get(), deadline)) {
      // Bytes read before a timeout are not put back, so the stream may then stand in the middle
      // of a frame.
      return false;
    }
    ssize_t n = ::recv(fd_.get(), out + done, size - done, 0);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> IpcTestClient::readFrame(std::chrono::milliseconds timeout) {
  // One deadline covers header and payload together, so a slow payload does not get a fresh
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t header[4];
  if (!readExact(header, 4, deadline)) {
    return std::nullopt;
  }
  std::uint32_t length = tunnelsvc::decodeFrameLength(std::span<const std::uint8_t, 4>(header));
  std::vector<std::uint8_t> payload(length);
  if (!readExact(payload.data(), payload.size(), deadline)) {
    return std::nullopt;
  }
  return payload;
}

std::optional<tunnelsvc::Message> IpcTestClient::readMessage(std::chrono::milliseconds timeout) {
  auto payload = readFrame(timeout);
  if (!payload) {
    return std::nullopt;
  }
  tunnelsvc::Message message;
  // Timeout, closed connection and undecodable payload all look the same to the caller.
  if (!tunnelsvc::Message::decode(*payload, message)) {
    return std::nullopt;
  }
  return message;
}

bool IpcTestClient::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t buffer[65536];
  for (;;) {
    if (!waitReadable(fd_.get(), deadline)) {
      return false;
    }
    // Data still in the socket comes before the end of the stream, so it is read and thrown away.
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // Linux reports ECONNRESET when the peer closed a Unix socket with unread data in it, which is
    // also a close.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      return true;
    }
    if (n < 0) {
      return false;
    }
  }
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

tunnelsvc::Message makeMessage(const std::string& type,
                               std::vector<std::pair<std::string, std::string>> fields) {
  tunnelsvc::Message m;
  m.type = type;
  for (auto& [k, v] : fields) {
    m.addField(k, v);
  }
  return m;
}

TempFolder::TempFolder() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array. If it fails,
  // path_ stays empty and the destructor removes nothing.
  char pattern[] = "/tmp/orbelan-test-XXXXXX";
  if (char* made = ::mkdtemp(pattern)) {
    path_ = made;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    // With an error code remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

}  // namespace testsupport
