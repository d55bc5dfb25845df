// A node's TCP probe port for tests: a listener on its own thread that sends a
// scripted banner to each connection, or misbehaves (silent, accept-and-close,
// late banner, full accept queue so connects hang). It records every byte it
// receives and every close it sees from clients. Bind it to 127.0.0.x or an
// address inside a test namespace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SshBannerServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::vector<std::string> lines = {"SSH-2.0-OpenSSH_9.2"};  // each followed by `ending`
    std::string ending = "\r\n";
    std::string raw;  // sent as is after the lines (no ending added)
    std::chrono::milliseconds delay{0};  // before the banner
    bool silent = false;
    bool closeOnAccept = false;
    bool fullQueue = false;  // never accepts; its backlog is kept full
    // Open connections across several servers, and their peak (optional).
    std::atomic<int>* sharedOpen = nullptr;
    std::atomic<int>* sharedPeak = nullptr;
  };

  explicit SshBannerServer(Options options);
  ~SshBannerServer();
  SshBannerServer(const SshBannerServer&) = delete;
  SshBannerServer& operator=(const SshBannerServer&) = delete;

  bool ok() const { return listenFd_ >= 0; }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int bytesReceived() const { return bytesReceived_.load(); }
  int closesSeen() const { return closesSeen_.load(); }
  int maxOpen() const { return maxOpen_.load(); }
  // Waits (up to `limit`) until `count` client closes were seen.
  bool waitForCloses(int count, std::chrono::milliseconds limit) const;

 private:
  void run();

  Options options_;
  int listenFd_ = -1;
  std::vector<int> fillers_;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> bytesReceived_{0};
  std::atomic<int> closesSeen_{0};
  std::atomic<int> maxOpen_{0};
  std::thread thread_;
};

}  // namespace testsupport
