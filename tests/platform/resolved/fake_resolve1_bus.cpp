/*
 * Serves the four link methods of the resolver's manager interface on a private bus and keeps, per
 * link index, the text of what they set. Each handler first decodes its message, then hands a text
 * form of the call to admit(), which records it and may refuse it. Only an admitted call changes
 * links_ and gets an empty reply. One mutex guards the call record, the link states and the two
 * refusal sets, which the handlers share with the methods a test calls.
 */
#include "tests/platform/resolved/fake_resolve1_bus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace testsupport {

FakeResolve1::FakeResolve1(const std::string& busAddress) {
  // Static because sd-bus keeps a pointer to a vtable instead of copying it. In the signatures,
  // "ia(iay)" is a link index followed by an array of address family and raw address bytes.
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", &FakeResolve1::onSetLinkDns, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", &FakeResolve1::onSetLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", &FakeResolve1::onSetLinkDefaultRoute,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("RevertLink", "i", "", &FakeResolve1::onRevertLink, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // The handlers are static, so `this` travels as their userdata. object_ is built after all other
  // members and, being declared last, destroyed before them, so the mutex and the maps outlive it.
  object_ = std::make_unique<BusObject>(busAddress, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                                        "org.freedesktop.resolve1.Manager", table, this);
}

FakeResolve1::~FakeResolve1() = default;

std::vector<std::string> FakeResolve1::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string FakeResolve1::linkState(int ifIndex) {
  std::lock_guard lock(mutex_);
  auto it = links_.find(ifIndex);
  if (it == links_.end()) return "";
  return "dns=" + it->second.dns + " domains=" + it->second.domains + " default-route=" + it->second.defaultRoute;
}

void FakeResolve1::setUnknownLink(int ifIndex) {
  std::lock_guard lock(mutex_);
  unknown_.insert(ifIndex);
}

void FakeResolve1::setDeniedLink(int ifIndex) {
  std::lock_guard lock(mutex_);
  denied_.insert(ifIndex);
}

// The call is recorded before the refusal checks, so refused calls show up in calls() too. A link
// in both sets answers NoSuchLink. The lock ends with this method; the handlers lock again for
// links_, since std::mutex must not be locked twice by one thread.
bool FakeResolve1::admit(int ifIndex, const std::string& call, sd_bus_error* error) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  if (unknown_.count(ifIndex)) {
    sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink", "Link %d not known", ifIndex);
    return false;
  }
  if (denied_.count(ifIndex)) {
    sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
    return false;
  }
  return true;
}

int FakeResolve1::onSetLinkDns(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeResolve1*>(userdata);
  int32_t ifIndex = 0;
  int r = sd_bus_message_read(m, "i", &ifIndex);
  if (r < 0) return r;
  std::string list;
  if ((r = sd_bus_message_enter_container(m, 'a', "(iay)")) < 0) return r;
  // Entering a container gives a positive value for an element, 0 at the end of the array and a
  // negative value on an error, hence the check of r after the loop.
  while ((r = sd_bus_message_enter_container(m, 'r', "iay")) > 0) {
    int32_t family = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    if ((r = sd_bus_message_read(m, "i", &family)) < 0) return r;
    if ((r = sd_bus_message_read_array(m, 'y', &bytes, &size)) < 0) return r;
    char text[INET6_ADDRSTRLEN] = "?";
    if (size == 4 || size == 16) inet_ntop(family, bytes, text, sizeof text);
    list += (list.empty() ? "" : ", ") + std::to_string(family) + ":" + text;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  sd_bus_message_exit_container(m);
  const std::string value = "[" + list + "]";
  // admit() has filled in the error by now, and sd-bus sends that error as the reply when a
  // handler returns a negative value.
  if (!self->admit(ifIndex, "SetLinkDNS " + std::to_string(ifIndex) + " " + value, error)) return -1;
  {
    std::lock_guard lock(self->mutex_);
    // The first admitted call creates the link's entry, and later ones replace only their own
    // part. An empty server list is stored as "[]", which differs from having no entry.
    self->links_[ifIndex].dns = value;
  }
  return sd_bus_reply_method_return(m, "");
}

int FakeResolve1::onSetLinkDomains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeResolve1*>(userdata);
  int32_t ifIndex = 0;
  int r = sd_bus_message_read(m, "i", &ifIndex);
  if (r < 0) return r;
  std::string list;
  if ((r = sd_bus_message_enter_container(m, 'a', "(sb)")) < 0) return r;
  const char* name = nullptr;
  // An int and not a bool, because sd-bus writes a D-Bus boolean through an int pointer.
  int routingOnly = 0;
  while ((r = sd_bus_message_read(m, "(sb)", &name, &routingOnly)) > 0)
    list += (list.empty() ? "" : ", ") + std::string(name) + (routingOnly ? ":routing" : ":search");
  if (r < 0) return r;
  sd_bus_message_exit_container(m);
  const std::string value = "[" + list + "]";
  if (!self->admit(ifIndex, "SetLinkDomains " + std::to_string(ifIndex) + " " + value, error)) return -1;
  {
    std::lock_guard lock(self->mutex_);
    self->links_[ifIndex].domains = value;
  }
  return sd_bus_reply_method_return(m, "");
}

int FakeResolve1::onSetLinkDefaultRoute(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeResolve1*>(userdata);
  int32_t ifIndex = 0;
  int enable = 0;
  int r = sd_bus_message_read(m, "ib", &ifIndex, &enable);
  if (r < 0) return r;
  const std::string value = enable ? "true" : "false";
  if (!self->admit(ifIndex, "SetLinkDefaultRoute " + std::to_string(ifIndex) + " " + value, error)) return -1;
  {
    std::lock_guard lock(self->mutex_);
    self->links_[ifIndex].defaultRoute = value;
  }
  return sd_bus_reply_method_return(m, "");
}

int FakeResolve1::onRevertLink(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<FakeResolve1*>(userdata);
  int32_t ifIndex = 0;
  int r = sd_bus_message_read(m, "i", &ifIndex);
  if (r < 0) return r;
  if (!self->admit(ifIndex, "RevertLink " + std::to_string(ifIndex), error)) return -1;
  {
    std::lock_guard lock(self->mutex_);
    // After this linkState() returns an empty string. Reverting a link that has no entry succeeds
    // as well.
    self->links_.erase(ifIndex);
  }
  return sd_bus_reply_method_return(m, "");
}

}  // namespace testsupport
