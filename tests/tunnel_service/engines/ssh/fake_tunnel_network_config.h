#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tunnel_service/engines/ssh/tunnel_network_config.h"

namespace testsupport {

// Records what the engine asks of its network configurator.
struct FakeNetworkRecord {
  std::mutex mutex;
  std::vector<std::string> calls;  // "apply", "reapply", "teardown", "add <ip>", "refresh <ip>", "warn <ips>"
  std::set<std::string> failingBypass;
  bool failApply = false;
  int created = 0;

  bool called(const std::string& call) {
    std::lock_guard lock(mutex);
    for (auto& c : calls)
      if (c == call) return true;
    return false;
  }
  int count(const std::string& prefix) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& c : calls)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

class FakeTunnelNetworkConfig final : public tunnelsvc::TunnelNetworkConfig {
 public:
  explicit FakeTunnelNetworkConfig(std::shared_ptr<FakeNetworkRecord> r) : r_(std::move(r)) {}
  bool apply(tunnelsvc::InterfaceIndex, const tunnelsvc::NetworkSettings&) override {
    add("apply");
    return !r_->failApply;
  }
  bool reapply(tunnelsvc::InterfaceIndex, const tunnelsvc::NetworkSettings&) override {
    add("reapply");
    return true;
  }
  void teardown() override { add("teardown"); }
  bool addBypassRoute(const std::string& target, tunnelsvc::InterfaceIndex) override {
    add("add " + target);
    return !r_->failingBypass.count(target);
  }
  bool refreshBypassRoute(const std::string& target, tunnelsvc::InterfaceIndex) override {
    add("refresh " + target);
    return !r_->failingBypass.count(target);
  }
  void warnRoutingLoops(const std::vector<std::string>& targets, tunnelsvc::InterfaceIndex) override {
    std::string joined;
    for (auto& t : targets) joined += (joined.empty() ? "" : ",") + t;
    add("warn " + joined);
  }

 private:
  void add(const std::string& call) {
    std::lock_guard lock(r_->mutex);
    r_->calls.push_back(call);
  }
  std::shared_ptr<FakeNetworkRecord> r_;
};

inline tunnelsvc::TunnelNetworkConfigFactory fakeNetworkFactory(std::shared_ptr<FakeNetworkRecord> r) {
  return [r](tunnelsvc::LogSink) {
    {
      std::lock_guard lock(r->mutex);
      ++r->created;
    }
    return std::make_unique<FakeTunnelNetworkConfig>(r);
  };
}

}  // namespace testsupport
