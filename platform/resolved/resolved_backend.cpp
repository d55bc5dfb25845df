/*
 * Turns each DNS setting into one D-Bus method call to systemd-resolved and passes the rule record
 * on to a file. The setters pack only their own arguments, in a lambda that call() runs between
 * creating the message and sending it, so connecting, the time limit, error mapping and cleanup
 * stay in one place. No connection outlives a call, which leaves the bus address and the record as
 * the object's state. resolvedReachable needs no backend object: it runs the same connect-then-ask
 * sequence with a ping and a much shorter limit.
 */
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/resolved/dns_backend.h"
#include "platform/resolved/rule_record.h"
#include "platform/systemd/bus_connect.h"

namespace platform {

// The header's extern declaration gives this constant external linkage. Without that include a
// namespace-scope const would be local to this file and other users of it would fail to link.
const char* const kDefaultRuleRecordPath = "/run/orbelan/tunnel-dns-rule";

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kObject = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kNoSuchLink = "org.freedesktop.resolve1.NoSuchLink";
// A resolver that does not answer must not hold a tunnel change up for long: the
// connect and the answer of one call together get this long.
constexpr std::chrono::milliseconds kCallLimit{5000};
// The service's start asks first: a hung bus must not hold it up.
constexpr std::chrono::milliseconds kProbeLimit{300};

class ResolvedBackend final : public DnsBackend {
 public:
  ResolvedBackend(std::string busAddress, std::string recordPath)
      : busAddress_(std::move(busAddress)), record_(std::move(recordPath)) {}

  DnsStatus setLinkDns(unsigned ifIndex, const std::vector<Ipv4Bytes>& servers) override {
    return call("SetLinkDNS", [&](sd_bus_message* m) {
      int r = sd_bus_message_append(m, "i", int32_t(ifIndex));
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(iay)");
      for (const auto& server : servers) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iay");
        if (r >= 0) r = sd_bus_message_append(m, "i", int32_t(AF_INET));
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', server.data(), server.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  }

  DnsStatus setLinkDomains(unsigned ifIndex, const std::vector<LinkDomain>& domains) override {
    return call("SetLinkDomains", [&](sd_bus_message* m) {
      int r = sd_bus_message_append(m, "i", int32_t(ifIndex));
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sb)");
      for (const auto& domain : domains) {
        // The "~" is not part of the name here: the catch-all rule travels as name "." with the
        // flag set. sd-bus reads a "b" argument as an int, hence the conversion.
        if (r >= 0) r = sd_bus_message_append(m, "(sb)", domain.name.c_str(), int(domain.routingOnly));
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  }

  DnsStatus setLinkDefaultRoute(unsigned ifIndex, bool enable) override {
    return call("SetLinkDefaultRoute",
                [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", int32_t(ifIndex), int(enable)); });
  }

  DnsStatus revertLink(unsigned ifIndex) override {
    return call("RevertLink", [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", int32_t(ifIndex)); });
  }

  std::string description() const override { return "systemd-resolved"; }
  std::string catchAllDescription(const std::string& link) const override {
    return "routing domain ~. and DNS default route on link " + link;
  }

  // These three touch the record file alone and not the bus, so they work while the resolver is
  // down. Keeping the record in step with the rule on the link is up to the caller.
  int saveRuleLink(const RuleLink& link) override { return record_.save(link); }
  std::optional<RuleLink> loadRuleLink() override { return record_.load(); }
  int clearRuleLink() override { return record_.clear(); }

 private:
  // One short-lived connection per call: the resolver may restart between calls and
  // the calls are rare.
  DnsStatus call(const char* method, const std::function<int(sd_bus_message*)>& appendArguments) {
    DnsStatus status;
    // Fixed before the connect, so both steps draw on one budget: a connect that takes 2 s leaves
    // 3 s for the answer.
    const BusClock::time_point deadline = BusClock::now() + kCallLimit;
    sd_bus* bus = nullptr;
    if (int err = openBusBefore(busAddress_, deadline, &bus); err != 0) {
      status.error = err;
      return status;
    }
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    // Needs its null value from the start: when the message cannot be built, no call fills it in,
    // yet it is still examined and freed below.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &message, kService, kObject, kManager, method);
    if (r >= 0) r = appendArguments(message);
    // sd-bus reports failure as a negative errno, while DnsStatus holds a positive one, so -EINVAL
    // becomes EINVAL. A message that could not be completed is not sent.
    status.error = r < 0 ? -r : callBefore(bus, message, deadline, &error, &reply);
    // Has to be read before the error is freed, since the name belongs to it. It lets a caller
    // tell a link that went away from a resolver that failed.
    status.linkUnknown = status.error != 0 && sd_bus_error_has_name(&error, kNoSuchLink);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    sd_bus_close_unref(bus);  // answered or given up: nothing is left to flush
    return status;
  }

  std::string busAddress_;
  RuleRecord record_;
};

}  // namespace

bool resolvedReachable(const std::string& busAddress, std::string* silent) {
  const BusClock::time_point deadline = BusClock::now() + kProbeLimit;
  sd_bus* bus = nullptr;
  if (int err = openBusBefore(busAddress, deadline, &bus); err != 0) {
    // Any other errno leaves `silent` as it was, so a caller that tests it should pass in an empty
    // string.
    if (err == ETIMEDOUT && silent) *silent = connectFailure(busAddress, err, kProbeLimit);
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Ping starts the service when the bus can activate it.
  int r = sd_bus_message_new_method_call(bus, &call, kService, kObject, "org.freedesktop.DBus.Peer", "Ping");
  // Uses what the connect left of the 300 ms. The result only decides reachability; no setting is
  // read or changed.
  const int err = r < 0 ? -r : callBefore(bus, call, deadline, &error, &reply);
  if (err == ETIMEDOUT && silent)
    *silent = "systemd-resolved on " + busLabel(busAddress) + " did not answer within " +
              std::to_string(kProbeLimit.count()) + " ms";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_close_unref(bus);
  return err == 0;
}

std::shared_ptr<DnsBackend> makeResolvedBackend(const std::string& busAddress, const std::string& recordPath) {
  return std::make_shared<ResolvedBackend>(busAddress, recordPath.empty() ? kDefaultRuleRecordPath : recordPath);
}

}  // namespace platform
