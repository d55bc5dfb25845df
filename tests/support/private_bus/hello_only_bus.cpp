#include "tests/support/private_bus/hello_only_bus.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace testsupport {
namespace {

struct Connection {
  std::atomic<int>* hellos;
  std::atomic<int>* ignored;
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
  } else if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0) {
    ++*connection->ignored;
  }
  return 1;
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
  Connection state{&hellos_, &ignored_};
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
  std::uint32_t sent = 0;
  while (!stop_.load()) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the client went
    if (r > 0) continue;
    std::uint64_t queued = 0;
    if (after_ == After::signalFlood && state.greeted && sd_bus_get_n_queued_write(bus, &queued) >= 0 &&
        queued < 64) {
      // Job signals of another unit: a client watching jobs must read and drop each.
      const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(100000 + sent++);
      sd_bus_emit_signal(bus, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved", "uoss",
                         sent, job.c_str(), "flood.service", "done");
      continue;
    }
    sd_bus_wait(bus, 20'000);
  }
  sd_bus_close_unref(bus);  // closes the connection's socket
}

}  // namespace testsupport
