#pragma once

// The resolved IPv4 addresses of one manager host and the rotation among them: a
// failed attempt moves to the next address, and once every address has failed
// since the last success the host is resolved again.

#include <string>
#include <string_view>
#include <vector>

namespace orbelan::net {

class ManagerDialAddresses {
 public:
  // False, changing nothing, for a blank host or when no entry is an IPv4 address.
  bool adopt(std::string_view host, const std::vector<std::string>& resolved);
  bool hasAddressesFor(std::string_view host) const;
  std::vector<std::string> addresses() const { return addresses_; }
  const std::string& host() const { return host_; }
  int currentIndex() const { return currentIndex_; }
  int failuresSinceSuccess() const { return failuresSinceSuccess_; }
  // addresses[currentIndex % count], or "" when none is held.
  std::string current() const;

  bool rotate();
  // Counts a failure and moves on; true when every address has now failed once.
  bool recordFailureAndRotate();
  bool needsRefresh() const;
  void markSucceeded() { failuresSinceSuccess_ = 0; }
  void clear();

  // Four dot-separated groups of 1 to 3 decimal digits, each at most 255.
  static bool isIpv4(std::string_view text);

 private:
  std::string host_;
  std::vector<std::string> addresses_;
  int currentIndex_ = 0;
  int failuresSinceSuccess_ = 0;
};

std::string trimmed(std::string_view text);

}  // namespace orbelan::net
