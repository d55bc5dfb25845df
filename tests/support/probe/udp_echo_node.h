// A node's UDP probe port for tests: echoes every datagram byte for byte from its
// own thread, checks that each is a well-formed probe packet with a nonce never
// seen before, counts attempts per sequence, and has knobs for the faults a
// probe must survive. Bind it to 127.0.0.x or an address inside a test namespace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class UdpEchoNode {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: ephemeral
    bool dropAll = false;
    int dropFirst = 0;             // drop the first N datagrams
    int echoOnlyAttempt = 0;       // >0: echo only the k-th attempt (1-based) of each sequence
    std::chrono::milliseconds delay{0};
    int flipByte = -1;             // >=0: flip this byte of each echo
    int wrongLength = 0;           // !=0: echo with this many bytes added (or removed)
    bool replyFromOtherPort = false;
    bool duplicate = false;
  };

  explicit UdpEchoNode(Options options);
  ~UdpEchoNode();  // stops the thread and closes the sockets
  UdpEchoNode(const UdpEchoNode&) = delete;
  UdpEchoNode& operator=(const UdpEchoNode&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  const std::string& address() const { return options_.address; }

  void pause() { paused_ = true; }
  void resume() { paused_ = false; }

  int received() const { return received_.load(); }
  int echoed() const { return echoed_.load(); }
  // Attempts seen per sequence number.
  std::map<std::uint64_t, int> attemptsBySequence() const;
  // Malformed packets or repeated nonces seen (each with a reason).
  std::vector<std::string> violations() const;

 private:
  void run();
  void check(const std::string& packet, std::uint64_t* sequence);

  Options options_;
  int fd_ = -1;
  int otherFd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> paused_{false};
  std::atomic<int> received_{0};
  std::atomic<int> echoed_{0};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, int> attempts_;
  std::set<std::string> nonces_;
  std::vector<std::string> violations_;
  std::thread thread_;
};

}  // namespace testsupport
