// A bus that takes the connect, the authentication and the hello, and then answers
// nothing: a bus daemon (or the service behind it) stuck after a client got on. Told
// to, it floods every connection with signals after the hello, as fast as the client
// reads them, as a hostile or broken peer on the bus can (sd-bus's own call loop
// never looks at its time-out while messages keep coming).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HelloOnlyBus {
 public:
  enum class After { silence, signalFlood };
  explicit HelloOnlyBus(After after = After::silence);
  ~HelloOnlyBus();  // stops every connection and removes its folder
  HelloOnlyBus(const HelloOnlyBus&) = delete;
  HelloOnlyBus& operator=(const HelloOnlyBus&) = delete;

  bool ok() const { return listener_ >= 0; }
  // "unix:path=...", and the socket's path.
  std::string address() const { return "unix:path=" + path_; }
  const std::string& path() const { return path_; }
  int hellosAnswered() const { return hellos_.load(); }

 private:
  void serve(int fd);

  After after_;
  std::string folder_, path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> hellos_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's own
};

}  // namespace testsupport
