/*
 * The resolver setters share one path under a single mutex: append a text to the call record, ask
 * outcome() for the result, and change the stored link state only if that result is ok. A refused
 * call is therefore visible in the record while the state stays as it was. The rule record is kept
 * apart from this: saving, loading and clearing it leave no call text, and only saving can be made
 * to fail. The inspection methods return copies taken under the lock.
 */
#pragma once

// An in-memory stand-in for the system resolver's per-link settings and the rule
// record, with a record of every call and switchable failures.

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/resolved/dns_backend.h"

namespace testsupport {

class FakeDnsBackend : public platform::DnsBackend {
 public:
  struct LinkState {
    std::vector<platform::Ipv4Bytes> servers;
    std::vector<platform::LinkDomain> domains;
    // Unset means that no default-route choice was made, which differs from false: a link set to
    // false is no longer empty().
    std::optional<bool> defaultRoute;
    bool empty() const { return servers.empty() && domains.empty() && !defaultRoute; }
  };

  // ---- set-up and inspection ----

  // Every call of `method` ("SetLinkDNS", "SetLinkDomains", "SetLinkDefaultRoute",
  // "RevertLink") fails with `err` (0 clears).
  void failMethod(const std::string& method, int err) {
    std::lock_guard lock(mutex_);
    if (err)
      failures_[method] = err;
    else
      failures_.erase(method);
  }
  // Calls for this link answer "no such link".
  void forgetLink(unsigned ifIndex) {
    std::lock_guard lock(mutex_);
    // The mark stays for the life of the object. putLinkState can store a state for the index
    // again, but the setters go on answering ENXIO.
    unknownLinks_.insert(ifIndex);
    links_.erase(ifIndex);
  }
  // A non-zero value is what saveRuleLink returns from now on, with the earlier record kept; 0
  // lets saves succeed again.
  void failRecordSave(int err) {
    std::lock_guard lock(mutex_);
    saveError_ = err;
  }
  // Stores the record even while saves are set to fail, so a test can begin with a leftover
  // record.
  void putRecord(const platform::RuleLink& link) {
    std::lock_guard lock(mutex_);
    record_ = link;
  }
  std::optional<platform::RuleLink> record() {
    std::lock_guard lock(mutex_);
    return record_;
  }
  LinkState link(unsigned ifIndex) {
    std::lock_guard lock(mutex_);
    auto it = links_.find(ifIndex);
    // A link without an entry reads as an empty state, so one that was reverted and one that was
    // never configured look the same.
    return it == links_.end() ? LinkState{} : it->second;
  }
  // Replaces the whole state without a call text and without asking for injected failures.
  void putLinkState(unsigned ifIndex, const LinkState& state) {
    std::lock_guard lock(mutex_);
    links_[ifIndex] = state;
  }
  // One text per call, for example "SetLinkDNS 7 10.0.0.53,10.0.0.54" or "SetLinkDomains 7 ~.(routing)".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // ---- DnsBackend ----

  std::string description() const override { return "fake resolver"; }
  std::string catchAllDescription(const std::string& link) const override {
    return "routing domain ~. and DNS default route on link " + link;
  }

  platform::DnsStatus setLinkDns(unsigned ifIndex, const std::vector<platform::Ipv4Bytes>& servers) override {
    std::lock_guard lock(mutex_);
    std::string list;
    for (const auto& s : servers)
      list += (list.empty() ? "" : ",") + std::to_string(s[0]) + "." + std::to_string(s[1]) + "." +
              std::to_string(s[2]) + "." + std::to_string(s[3]);
    // An empty list adds no trailing space: clearing the servers of link 7 is recorded as
    // "SetLinkDNS 7".
    calls_.push_back("SetLinkDNS " + std::to_string(ifIndex) + (list.empty() ? "" : " " + list));
    auto status = outcome("SetLinkDNS", ifIndex);
    // The index operator creates the entry on the first successful setting, so links need no
    // registration beforehand.
    if (status.ok()) links_[ifIndex].servers = servers;
    return status;
  }
  platform::DnsStatus setLinkDomains(unsigned ifIndex, const std::vector<platform::LinkDomain>& domains) override {
    std::lock_guard lock(mutex_);
    std::string list;
    for (const auto& d : domains)
      list += (list.empty() ? "" : ",") + d.name + (d.routingOnly ? "(routing)" : "");
    calls_.push_back("SetLinkDomains " + std::to_string(ifIndex) + (list.empty() ? "" : " " + list));
    auto status = outcome("SetLinkDomains", ifIndex);
    if (status.ok()) links_[ifIndex].domains = domains;
    return status;
  }
  platform::DnsStatus setLinkDefaultRoute(unsigned ifIndex, bool enable) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("SetLinkDefaultRoute " + std::to_string(ifIndex) + (enable ? " true" : " false"));
    auto status = outcome("SetLinkDefaultRoute", ifIndex);
    if (status.ok()) links_[ifIndex].defaultRoute = enable;
    return status;
  }
  platform::DnsStatus revertLink(unsigned ifIndex) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("RevertLink " + std::to_string(ifIndex));
    auto status = outcome("RevertLink", ifIndex);
    // Drops servers, domains and default route together; reverting a link that has no entry
    // succeeds too.
    if (status.ok()) links_.erase(ifIndex);
    return status;
  }

  int saveRuleLink(const platform::RuleLink& link) override {
    std::lock_guard lock(mutex_);
    if (saveError_) return saveError_;
    record_ = link;
    return 0;
  }
  std::optional<platform::RuleLink> loadRuleLink() override {
    std::lock_guard lock(mutex_);
    return record_;
  }
  int clearRuleLink() override {
    std::lock_guard lock(mutex_);
    record_.reset();
    return 0;
  }

 private:
  // The caller must hold the mutex. A failure set for the method wins over an unknown link: with
  // both in place the status carries the chosen error, and linkUnknown is not set here.
  platform::DnsStatus outcome(const std::string& method, unsigned ifIndex) {
    platform::DnsStatus status;
    if (auto it = failures_.find(method); it != failures_.end()) {
      status.error = it->second;
    } else if (unknownLinks_.count(ifIndex)) {
      status.error = ENXIO;
      status.linkUnknown = true;
    }
    return status;
  }

  std::mutex mutex_;
  std::map<unsigned, LinkState> links_;
  std::map<std::string, int> failures_;
  std::set<unsigned> unknownLinks_;
  std::optional<platform::RuleLink> record_;
  int saveError_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
