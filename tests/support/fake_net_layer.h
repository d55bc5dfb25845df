/*
 * Keeps links, addresses and routes in plain containers behind one mutex and answers the layer's
 * queries from them. A modifying call first appends its text to the call record, then looks for an
 * injected failure, then applies its own checks, and changes the tables last, so a failed call is
 * recorded but has no effect. Queries are not recorded. The set-up methods write the tables
 * directly and skip those checks. No change notifies subscribers by itself: a test calls
 * notifyChange when it wants them to run. Results are errno values, with 0 for success.
 */
#pragma once

// An in-memory stand-in for the operating system's IPv4 configuration, with a record
// of every change made through it and switchable failures. Models the kernel's rules
// the network code relies on: an address is unique per link, a route is unique per
// destination, prefix and metric, routes need an existing link that is up.

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/netlink/net_layer.h"

namespace testsupport {

class FakeNetLayer : public platform::NetLayer {
 public:
  struct Link {
    platform::LinkInfo info;
    bool forwarding = false;
    bool ipv6 = true;
    // Stays 0 until setIpv6Interface succeeds for the link.
    unsigned ipv6Mtu = 0;
  };

  // ---- set-up and inspection (the test's side) ----

  // Adds a link that is up with carrier.
  void addLink(unsigned index, const std::string& name, unsigned mtu = 1500,
               platform::LinkType type = platform::LinkType::Other, const std::string& kind = "") {
    std::lock_guard lock(mutex_);
    Link link;
    link.info.index = index;
    link.info.name = name;
    link.info.mtu = mtu;
    link.info.type = type;
    link.info.kind = kind;
    link.info.adminUp = true;
    link.info.operUp = true;
    // Adding an index that exists replaces the whole entry, which resets forwarding and the IPv6
    // fields but keeps the addresses and routes of that index.
    links_[index] = link;
  }
  // Byte counters that listLinkStatistics reports for a link.
  void setCounters(unsigned index, std::uint64_t received, std::uint64_t sent) {
    std::lock_guard lock(mutex_);
    counters_[index] = {received, sent};
  }
  // The link that routeLinkFor answers for an address; others get the default (0: unreachable).
  void setRouteLink(const std::string& address, unsigned index) {
    std::lock_guard lock(mutex_);
    routeLinks_[address] = index;
  }
  void setDefaultRouteLink(unsigned index) {
    std::lock_guard lock(mutex_);
    defaultRouteLink_ = index;
  }
  // Takes the link's addresses and routes along with it. Unreachable routes, byte counters and the
  // answers set for routeLinkFor stay, so a link added later under the same index reports the old
  // counters.
  void removeLink(unsigned index) {
    std::lock_guard lock(mutex_);
    links_.erase(index);
    std::erase_if(addresses_, [&](const platform::AddressRow& a) { return a.ifIndex == index; });
    std::erase_if(routes_, [&](const platform::RouteRow& r) { return r.ifIndex == index; });
  }
  void setOperUp(unsigned index, bool up) {
    std::lock_guard lock(mutex_);
    // Like the other per-link setters and getters here, this uses at(), which throws
    // std::out_of_range if the link was not added first.
    links_.at(index).info.operUp = up;
  }
  void setAdminUp(unsigned index, bool up) {
    std::lock_guard lock(mutex_);
    links_.at(index).info.adminUp = up;
    // Going down takes the operational state along, but coming up does not restore it: a test has
    // to call setOperUp as well.
    if (!up) links_.at(index).info.operUp = false;
  }
  bool adminUp(unsigned index) {
    std::lock_guard lock(mutex_);
    return links_.at(index).info.adminUp;
  }
  void setForwarding(unsigned index, bool on) {
    std::lock_guard lock(mutex_);
    links_.at(index).forwarding = on;
  }
  void setIpv6(unsigned index, bool on) {
    std::lock_guard lock(mutex_);
    links_.at(index).ipv6 = on;
  }
  // Changes the MTU as if from outside: unlike setMtu it leaves no call text and cannot be made to
  // fail.
  void setLinkMtu(unsigned index, unsigned mtu) {
    std::lock_guard lock(mutex_);
    links_.at(index).info.mtu = mtu;
  }
  unsigned linkMtu(unsigned index) {
    std::lock_guard lock(mutex_);
    return links_.at(index).info.mtu;
  }
  unsigned ipv6Mtu(unsigned index) {
    std::lock_guard lock(mutex_);
    return links_.at(index).ipv6Mtu;
  }
  // The next `count` interface queries for `index` answer "not found".
  void hideInterfaceFor(unsigned index, int count) {
    std::lock_guard lock(mutex_);
    // Only getIpv4Interface uses up this count; getLink and listLinks show the link all the while.
    hiddenQueries_[index] = count;
  }
  // Every call of `operation` ("addRoute", "listRoutes", ...) fails with `err` (0 clears).
  void failOperation(const std::string& operation, int err) {
    std::lock_guard lock(mutex_);
    if (err)
      failures_[operation] = err;
    else
      failures_.erase(operation);
  }
  // Adds rows directly, as if someone else had made them (not recorded as calls).
  void putAddress(unsigned ifIndex, const platform::Ipv4Bytes& address, std::uint8_t prefixLength) {
    std::lock_guard lock(mutex_);
    addresses_.push_back({ifIndex, address, prefixLength});
  }
  // Appends at the end with no check for duplicates or for an existing link, so a test can build
  // tables that addRoute would refuse.
  void putRoute(const platform::RouteRow& row) {
    std::lock_guard lock(mutex_);
    routes_.push_back(row);
  }
  // Unreachable routes are left in place.
  void clearRoutes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
  }
  std::vector<platform::AddressRow> addresses() {
    std::lock_guard lock(mutex_);
    return addresses_;
  }
  std::vector<platform::RouteRow> routes() {
    std::lock_guard lock(mutex_);
    return routes_;
  }
  // Unreachable routes: kept apart, as `listRoutes` does not show them.
  std::vector<platform::RouteRow> unreachableRoutes() {
    std::lock_guard lock(mutex_);
    return unreachable_;
  }
  // Changes made through the layer, one text per call, for example
  // "addRoute if=5 10.0.0.0/8 gw=0.0.0.0 metric=5".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Runs every subscription of one of `kinds`, as the system does after a change.
  void notifyChange(unsigned kinds) {
    // The callbacks are copied under the lock and run after it is released. The mutex is not
    // recursive, so a callback that queries the layer or drops its subscription would otherwise
    // deadlock.
    std::vector<std::function<void()>> toCall;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, s] : subscriptions_)
        if (s.kinds & kinds) toCall.push_back(s.callback);
    }
    for (auto& call : toCall) call();
  }
  size_t subscriptionCount() {
    std::lock_guard lock(mutex_);
    return subscriptions_.size();
  }

  static std::string text(const platform::Ipv4Bytes& a) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return buffer;
  }

  // ---- NetLayer ----

  int getLink(unsigned ifIndex, platform::LinkInfo* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("getLink")) return err;
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    *out = it->second.info;
    return 0;
  }
  int listLinks(std::vector<platform::LinkInfo>* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("listLinks")) return err;
    out->clear();
    // The map is ordered, so links are listed by ascending index whatever order they were added
    // in.
    for (auto& [index, link] : links_) out->push_back(link.info);
    return 0;
  }
  int listLinkStatistics(std::vector<platform::LinkStatistics>* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("listLinkStatistics")) return err;
    out->clear();
    for (auto& [index, link] : links_) {
      platform::LinkStatistics row;
      row.index = index;
      row.name = link.info.name;
      row.kind = link.info.kind;
      // A link without counters is still listed, with the row's byte fields left at their
      // defaults.
      if (auto it = counters_.find(index); it != counters_.end()) {
        row.receivedBytes = it->second.first;
        row.sentBytes = it->second.second;
      }
      out->push_back(row);
    }
    return 0;
  }
  int routeLinkFor(const std::string& address, unsigned* ifIndex) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("routeLinkFor")) return err;
    // The address is matched as exact text, with no prefix lookup in the route table, so added
    // routes do not influence the answer.
    auto it = routeLinks_.find(address);
    *ifIndex = it != routeLinks_.end() ? it->second : defaultRouteLink_;
    // The output is written in both cases; it holds 0 when the address is unreachable.
    return *ifIndex != 0 ? 0 : ENETUNREACH;
  }
  int flushNeighbours() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("flushNeighbours");
    return failure("flushNeighbours");
  }
  int getIpv4Interface(unsigned ifIndex, platform::Ipv4InterfaceInfo* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("getIpv4Interface")) return err;
    // After hideInterfaceFor(5, 2) the first two queries for link 5 answer ENODEV and the third
    // reaches the link table. A query that ends in an injected failure does not use up the count.
    if (auto hidden = hiddenQueries_.find(ifIndex); hidden != hiddenQueries_.end() && hidden->second > 0) {
      --hidden->second;
      return ENODEV;
    }
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    out->mtu = it->second.info.mtu;
    out->metric = 0;
    // Connected follows the operational state, so a link that is administratively up but has no
    // carrier reports false.
    out->connected = it->second.info.operUp;
    out->forwarding = it->second.forwarding;
    return 0;
  }
  int setMtu(unsigned ifIndex, unsigned mtu) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("setMtu if=" + std::to_string(ifIndex) + " " + std::to_string(mtu));
    if (int err = failure("setMtu")) return err;
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    it->second.info.mtu = mtu;
    return 0;
  }
  int setLinkUp(unsigned ifIndex) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("setLinkUp if=" + std::to_string(ifIndex));
    if (int err = failure("setLinkUp")) return err;
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    // Only the administrative state changes. After setAdminUp(5, false) and setLinkUp(5), routes
    // can be added again but the interface still reports not connected until setOperUp.
    it->second.info.adminUp = true;
    return 0;
  }
  int getIpv6Interface(unsigned ifIndex) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("getIpv6Interface")) return err;
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    // Callers can tell a missing link (ENODEV) from a link that exists with IPv6 switched off
    // (EAFNOSUPPORT).
    return it->second.ipv6 ? 0 : EAFNOSUPPORT;
  }
  int setIpv6Interface(unsigned ifIndex, unsigned mtu) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("setIpv6Interface if=" + std::to_string(ifIndex) + " " + std::to_string(mtu));
    if (int err = failure("setIpv6Interface")) return err;
    auto it = links_.find(ifIndex);
    if (it == links_.end()) return ENODEV;
    // Kept apart from the link's own MTU, which getIpv4Interface reports, and stored even if IPv6
    // is off for the link.
    it->second.ipv6Mtu = mtu;
    return 0;
  }
  int listAddresses(std::vector<platform::AddressRow>* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("listAddresses")) return err;
    *out = addresses_;
    return 0;
  }
  int addAddress(const platform::AddressRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("addAddress " + describe(row));
    if (int err = failure("addAddress")) return err;
    if (!links_.count(row.ifIndex)) return ENODEV;
    for (const auto& a : addresses_)
      if (a == row) return EEXIST;
    addresses_.push_back(row);
    return 0;
  }
  int deleteAddress(const platform::AddressRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("deleteAddress " + describe(row));
    if (int err = failure("deleteAddress")) return err;
    for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
      if (*it == row) {
        addresses_.erase(it);
        return 0;
      }
    }
    return EADDRNOTAVAIL;
  }
  int listRoutes(std::vector<platform::RouteRow>* out) override {
    std::lock_guard lock(mutex_);
    if (int err = failure("listRoutes")) return err;
    *out = routes_;
    return 0;
  }
  int addRoute(const platform::RouteRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("addRoute " + describe(row));
    if (int err = failure("addRoute")) return err;
    auto link = links_.find(row.ifIndex);
    if (link == links_.end()) return ENODEV;
    // The administrative state decides here, so a route can be added while the link has no
    // carrier.
    if (!link->second.info.adminUp) return ENETDOWN;
    auto sameKey = routes_.end();
    for (auto it = routes_.begin(); it != routes_.end(); ++it) {
      if (*it == row) return EEXIST;
      if (sameKey == routes_.end() && it->destination == row.destination && it->prefixLength == row.prefixLength &&
          it->metric == row.metric)
        sameKey = it;
    }
    // Like the kernel: the newest of routes that differ only in link or next hop is used first.
    routes_.insert(sameKey, row);
    return 0;
  }
  int deleteRoute(const platform::RouteRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("deleteRoute " + describe(row));
    if (int err = failure("deleteRoute")) return err;
    for (auto it = routes_.begin(); it != routes_.end(); ++it) {
      if (it->destination == row.destination && it->prefixLength == row.prefixLength &&
          it->ifIndex == row.ifIndex && (row.nextHop == platform::Ipv4Bytes{} || it->nextHop == row.nextHop) &&
          (row.metric == 0 || it->metric == row.metric)) {
        routes_.erase(it);
        return 0;
      }
    }
    return ESRCH;
  }

  // Needs no existing link, as the link index plays no part in these rows; only a second row with
  // the same destination, prefix and metric is refused.
  int addUnreachableRoute(const platform::RouteRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("addUnreachableRoute " + describeUnreachable(row));
    if (int err = failure("addUnreachableRoute")) return err;
    for (const auto& existing : unreachable_)
      if (sameUnreachable(existing, row)) return EEXIST;
    unreachable_.push_back(row);
    return 0;
  }
  int deleteUnreachableRoute(const platform::RouteRow& row) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("deleteUnreachableRoute " + describeUnreachable(row));
    if (int err = failure("deleteUnreachableRoute")) return err;
    for (auto it = unreachable_.begin(); it != unreachable_.end(); ++it) {
      if (sameUnreachable(*it, row)) {
        unreachable_.erase(it);
        return 0;
      }
    }
    return ESRCH;
  }

  std::unique_ptr<platform::ChangeSubscription> subscribe(unsigned kinds, std::function<void()> onChange,
                                                          int* err) override {
    std::lock_guard lock(mutex_);
    // These are the names to pass to failOperation. A request that includes route changes counts
    // as "subscribeRoutes" even if it asks for other kinds too.
    std::string operation = kinds & platform::kRouteChanges ? "subscribeRoutes" : "subscribeInterfaces";
    if (int failed = failure(operation)) {
      *err = failed;
      return nullptr;
    }
    // Numbers only go up, so an old handle cannot erase a newer subscription.
    int id = nextSubscription_++;
    subscriptions_[id] = {kinds, std::move(onChange)};
    *err = 0;
    // The returned handle owns the registration: destroying it ends the subscription. It keeps a
    // plain pointer to this object, which must therefore outlive it.
    return std::make_unique<Subscription>(this, id);
  }

  static std::string describe(const platform::AddressRow& row) {
    return "if=" + std::to_string(row.ifIndex) + " " + text(row.address) + "/" + std::to_string(row.prefixLength);
  }
  // Leaves out link and gateway, which sameUnreachable ignores as well.
  static std::string describeUnreachable(const platform::RouteRow& row) {
    return text(row.destination) + "/" + std::to_string(row.prefixLength) + " metric=" + std::to_string(row.metric);
  }
  static std::string describe(const platform::RouteRow& row) {
    return "if=" + std::to_string(row.ifIndex) + " " + text(row.destination) + "/" +
           std::to_string(row.prefixLength) + " gw=" + text(row.nextHop) + " metric=" + std::to_string(row.metric);
  }

 private:
  struct SubscriptionEntry {
    unsigned kinds = 0;
    std::function<void()> callback;
  };
  class Subscription : public platform::ChangeSubscription {
   public:
    Subscription(FakeNetLayer* owner, int id) : owner_(owner), id_(id) {}
    ~Subscription() override {
      // Takes the owner's mutex, so a handle must not be destroyed by code that already holds it.
      std::lock_guard lock(owner_->mutex_);
      owner_->subscriptions_.erase(id_);
    }

   private:
    FakeNetLayer* owner_;
    int id_;
  };

  static bool sameUnreachable(const platform::RouteRow& a, const platform::RouteRow& b) {
    return a.destination == b.destination && a.prefixLength == b.prefixLength && a.metric == b.metric;
  }

  // Expects the mutex to be held by the caller. Names are compared as plain text, so a name that
  // no method asks for has no effect.
  int failure(const std::string& operation) const {
    auto it = failures_.find(operation);
    return it == failures_.end() ? 0 : it->second;
  }

  std::mutex mutex_;
  std::map<unsigned, Link> links_;
  std::vector<platform::AddressRow> addresses_;
  // The order has meaning: among routes with equal destination, prefix and metric, the one listed
  // first is the preferred one, and deleteRoute takes the first match.
  std::vector<platform::RouteRow> routes_;
  std::vector<platform::RouteRow> unreachable_;
  std::vector<std::string> calls_;
  std::map<std::string, int> failures_;
  // Remaining "not found" answers per link; an entry that has reached 0 stays in the map and no
  // longer hides anything.
  std::map<unsigned, int> hiddenQueries_;
  std::map<unsigned, std::pair<std::uint64_t, std::uint64_t>> counters_;
  std::map<std::string, unsigned> routeLinks_;
  unsigned defaultRouteLink_ = 0;
  std::map<int, SubscriptionEntry> subscriptions_;
  int nextSubscription_ = 1;
};

}  // namespace testsupport
