#include "tests/support/private_bus/hello_only_bus.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace testsupport {
namespace {

struct Connection {
  std::atomic<int>* hellos;
  bool greeted = false;
};

// Answers the hello and swallows everything else: a call that no handler took would
// get an error answer from sd-bus itself.
int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* connection = static_cast<Connection*>(userdata);
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus", "Hello") && !connection->greeted) {
    connection->greeted = true;
    ++*connection->hellos;
    sd_bus_reply_method_return(m, "s", ":1.7");
  }
  return 1;
}

void pad(std::string& bytes, std::size_t to) {
  while (bytes.size() % to != 0) bytes.push_back('\0');
}

// One signal without a body, marshalled by hand (little-endian) so that the flood can
// be written in large pieces, faster than any client reads it.
std::string floodSignal() {
  std::string fields;
  const auto field = [&fields](char code, char type, const std::string& value) {
    pad(fields, 8);
    fields += {code, 1, type, '\0'};
    const std::uint32_t length = std::uint32_t(value.size());
    fields.append(reinterpret_cast<const char*>(&length), 4);
    fields += value;
    fields.push_back('\0');
  };
  field(1, 'o', "/org/freedesktop/systemd1");
  field(2, 's', "org.freedesktop.systemd1.Manager");
  field(3, 's', "Flood");
  std::string message = {'l', 4, 1, 1};  // a signal that wants no answer, protocol 1
  const std::uint32_t header[3] = {0, 0x7fff, std::uint32_t(fields.size())};  // body length, serial, fields
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += fields;
  pad(message, 8);
  return message;
}

}  // namespace

HelloOnlyBus::HelloOnlyBus(After after) : after_(after) {
  char pattern[] = "/tmp/orbelan-hello-only-XXXXXX";
  if (!mkdtemp(pattern)) return;
  folder_ = pattern;
  path_ = folder_ + "/socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  listener_ = fd;
  acceptor_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection >= 0) connections_.emplace_back([this, connection] { serve(connection); });
    }
    for (auto& connection : connections_) connection.join();
  });
}

HelloOnlyBus::~HelloOnlyBus() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void HelloOnlyBus::serve(int fd) {
  Connection state{&hellos_};
  sd_bus* bus = nullptr;
  sd_id128_t id;
  if (sd_bus_new(&bus) < 0) {
    close(fd);
    return;
  }
  if (sd_id128_randomize(&id) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
      sd_bus_add_filter(bus, nullptr, onMessage, &state) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return;
  }
  while (!stop_.load() && !(after_ == After::signalFlood && state.greeted)) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the client went
    if (r > 0) continue;
    sd_bus_wait(bus, 20'000);
  }
  if (after_ == After::signalFlood && sd_bus_flush(bus) >= 0) {
    // From here on the socket is ours: signals as fast as the client can take them.
    std::string piece;
    const std::string one = floodSignal();
    while (piece.size() < 64 * 1024) piece += one;
    std::size_t at = 0;
    while (!stop_.load()) {
      const ssize_t n = send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);  // no SIGPIPE when the client went
      if (n > 0) {
        at = (at + std::size_t(n)) % one.size();  // the next write starts where this one stopped
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // the client went
      pollfd writable{fd, POLLOUT, 0};
      poll(&writable, 1, 20);
    }
  }
  sd_bus_close_unref(bus);  // closes the connection's socket
}

}  // namespace testsupport
