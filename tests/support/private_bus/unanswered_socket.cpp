/*
 * Listens on a Unix stream socket and has a thread accept connections and keep them open without
 * reading or writing. A client therefore connects normally and then waits for an answer that does
 * not come. The destructor wakes the thread through a pipe, joins it and only then closes the
 * descriptors it polls.
 */
#include "tests/support/private_bus/unanswered_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testsupport {

UnansweredSocket::UnansweredSocket(Name name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (name == Name::path) {
    char pattern[] = "/tmp/orbelan-unanswered-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    const std::string path = folder_ + "/socket";
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // The path form counts its trailing NUL in the length.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    address_ = "unix:path=" + path;
  } else {
    // The process id separates parallel test processes, the counter separates sockets within one
    // process.
    static std::atomic<unsigned> counter = 0;
    const std::string label = "orbelan-unanswered-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::memcpy(addr.sun_path + 1, label.data(), label.size());  // a leading NUL: abstract
    // Every counted byte belongs to an abstract name, so the leading NUL is included and a
    // trailing one must not be.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + label.size());
    address_ = "unix:abstract=" + label;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 16) != 0 ||
      pipe2(stop_, O_CLOEXEC) != 0) {
    close(fd);
    return;
  }
  // Set only after every setup step has succeeded, so ok() stays false on an early return.
  listener_ = fd;
  acceptor_ = std::thread([this] {
    std::vector<int> held;
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
      if ((fds[0].revents & POLLIN) == 0) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      held.push_back(connection);
      ++taken_;
    }
    for (int connection : held) close(connection);
  });
}

UnansweredSocket::~UnansweredSocket() {
  if (acceptor_.joinable()) {
    char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    acceptor_.join();
  }
  for (int fd : {listener_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace testsupport
