// A bus address whose socket takes every connection and never says a word: a bus
// daemon that hangs (or is stopped) as its clients see it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class UnansweredSocket {
 public:
  enum class Name { path, abstract };
  explicit UnansweredSocket(Name name);
  ~UnansweredSocket();  // closes the socket and every connection it took
  UnansweredSocket(const UnansweredSocket&) = delete;
  UnansweredSocket& operator=(const UnansweredSocket&) = delete;

  bool ok() const { return listener_ >= 0; }
  // "unix:path=..." or "unix:abstract=...".
  const std::string& address() const { return address_; }
  int connectionsTaken() const { return taken_.load(); }

 private:
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string folder_;
  std::string address_;
  std::atomic<int> taken_{0};
  std::thread acceptor_;
};

}  // namespace testsupport
