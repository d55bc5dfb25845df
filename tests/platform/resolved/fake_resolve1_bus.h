#pragma once

// A private D-Bus daemon started for one test, and a fake of the resolver's manager
// object (org.freedesktop.resolve1) on it that records every call it receives.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>


namespace testsupport {

class PrivateBus {
 public:
  PrivateBus();  // starts dbus-daemon; check ok()
  ~PrivateBus();  // stops it (by its pid) and removes its folder
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

class FakeResolve1 {
 public:
  explicit FakeResolve1(const std::string& busAddress);  // owns the name once ok()
  ~FakeResolve1();
  FakeResolve1(const FakeResolve1&) = delete;
  FakeResolve1& operator=(const FakeResolve1&) = delete;

  bool ok() const { return ok_; }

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

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<int, Link> links_;
  std::set<int> unknown_, denied_;
};

}  // namespace testsupport
