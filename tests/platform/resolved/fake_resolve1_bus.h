#pragma once

// A fake of the resolver's manager object (org.freedesktop.resolve1) on a private
// bus, recording every call it receives.

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/private_bus/private_bus.h"


namespace testsupport {

class FakeResolve1 {
 public:
  explicit FakeResolve1(const std::string& busAddress);  // owns the name once ok()
  ~FakeResolve1();
  FakeResolve1(const FakeResolve1&) = delete;
  FakeResolve1& operator=(const FakeResolve1&) = delete;

  bool ok() const { return object_ && object_->ok(); }

  // Calls as received, for example "SetLinkDNS 7 [2:10.0.0.53]", "SetLinkDomains 7 [~.:routing]",
  // "SetLinkDefaultRoute 7 true", "RevertLink 7".
  std::vector<std::string> calls();
  // What the resolver would now hold for a link: "dns=[...] domains=[...] default-route=..."; empty when nothing.
  std::string linkState(int ifIndex);

  // Calls for this link answer NoSuchLink; calls for `deniedLink` answer AccessDenied.
  void setUnknownLink(int ifIndex);
  void setDeniedLink(int ifIndex);

 private:
  struct Link {
    std::string dns, domains, defaultRoute;
  };
  static int onSetLinkDns(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetLinkDomains(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetLinkDefaultRoute(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onRevertLink(sd_bus_message* m, void* self, sd_bus_error* error);
  // Records the call; false (with the error set) when the link is refused.
  bool admit(int ifIndex, const std::string& call, sd_bus_error* error);

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<int, Link> links_;
  std::set<int> unknown_, denied_;
  std::unique_ptr<BusObject> object_;
};

}  // namespace testsupport
