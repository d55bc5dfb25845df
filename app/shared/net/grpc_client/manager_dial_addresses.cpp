/*
 * Keeps the usable IPv4 addresses of one host and moves through them as attempts fail. adopt
 * starts a new round, current gives the address to dial, and recordFailureAndRotate advances and
 * tells when the host needs resolving again. Index and failure count are separate: a success
 * clears the count but leaves the index, so the address that worked stays current.
 */
#include "app/shared/net/grpc_client/manager_dial_addresses.h"

namespace orbelan::net {

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

bool ManagerDialAddresses::adopt(std::string_view host, const std::vector<std::string>& resolved) {
  std::string cleanHost = trimmed(host);
  if (cleanHost.empty()) {
    return false;
  }
  // Collected aside, so that a look-up with nothing usable leaves the old addresses in place.
  std::vector<std::string> kept;
  for (const auto& entry : resolved) {
    std::string clean = trimmed(entry);
    if (isIpv4(clean)) {
      kept.push_back(std::move(clean));
    }
  }
  if (kept.empty()) {
    return false;
  }
  host_ = std::move(cleanHost);
  addresses_ = std::move(kept);
  currentIndex_ = 0;
  failuresSinceSuccess_ = 0;
  return true;
}

bool ManagerDialAddresses::hasAddressesFor(std::string_view host) const {
  // host_ was trimmed when stored, so the argument is trimmed to match; case still counts.
  return !addresses_.empty() && trimmed(host) == host_;
}

std::string ManagerDialAddresses::current() const {
  if (addresses_.empty()) {
    return {};
  }
  // The index only grows between resets and wraps here: with three addresses, index 4 gives the
  // second.
  return addresses_[static_cast<size_t>(currentIndex_) % addresses_.size()];
}

bool ManagerDialAddresses::rotate() {
  if (addresses_.size() < 2) {
    return false;
  }
  ++currentIndex_;
  return true;
}

bool ManagerDialAddresses::recordFailureAndRotate() {
  if (addresses_.empty()) {
    return false;
  }
  // Counted even when there is nowhere to rotate to. A single address therefore asks for a refresh
  // on its first failure, three addresses on the third.
  ++failuresSinceSuccess_;
  rotate();
  return needsRefresh();
}

bool ManagerDialAddresses::needsRefresh() const {
  return !addresses_.empty() && failuresSinceSuccess_ >= static_cast<int>(addresses_.size());
}

void ManagerDialAddresses::clear() {
  host_.clear();
  addresses_.clear();
  currentIndex_ = 0;
  failuresSinceSuccess_ = 0;
}

bool ManagerDialAddresses::isIpv4(std::string_view text) {
  int groups = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view group = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty group also catches leading, trailing and doubled dots, as in "1.2.3.".
    if (group.empty() || group.size() > 3) {
      return false;
    }
    int value = 0;
    for (char c : group) {
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    if (value > 255) {
      return false;
    }
    ++groups;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  // "1.2.3" passes the checks on each group and is refused only by this count.
  return groups == 4;
}

}  // namespace orbelan::net
