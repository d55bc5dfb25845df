#pragma once

#include <net/if.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"

namespace tunnelsvc::testing {

// Keeps the last WireGuard messages (UDP to or from `port`) seen on every link of
// one namespace, decoded down to message type and indexes, for a failure's dump.
// A packet socket copies packets without slowing the peers, so a race that
// verbose logging hides stays as likely as without it.
class WireGuardWireRecorder {
 public:
  WireGuardWireRecorder(const testsupport::TestNetns& ns, std::uint16_t port, std::size_t keep = 400);
  ~WireGuardWireRecorder();
  WireGuardWireRecorder(const WireGuardWireRecorder&) = delete;
  WireGuardWireRecorder& operator=(const WireGuardWireRecorder&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One line a message, oldest first: time, link, direction, addresses, type, indexes.
  std::string dump() const;

 private:
  struct Entry {
    std::chrono::system_clock::time_point at;
    char link[IF_NAMESIZE] = {};
    bool outgoing = false;
    std::uint32_t src = 0, dst = 0;
    std::uint16_t srcPort = 0, dstPort = 0;
    std::uint32_t type = 0, sender = 0, receiver = 0;
    std::uint64_t counter = 0;
    std::size_t length = 0;
  };
  void run(int fd);
  void record(const unsigned char* packet, std::size_t length, int ifIndex, bool outgoing);

  std::string nsName_;
  std::uint16_t port_;
  std::size_t keep_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Entry> ring_;
  std::size_t next_ = 0;
  std::thread thread_;
};

}  // namespace tunnelsvc::testing
