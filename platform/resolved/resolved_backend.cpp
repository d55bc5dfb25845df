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

const char* const kDefaultRuleRecordPath = "/run/orbelan/tunnel-dns-rule";

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kObject = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kNoSuchLink = "org.freedesktop.resolve1.NoSuchLink";
// A resolver that does not answer must not hold a tunnel change up for long.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
constexpr std::chrono::milliseconds kCallConnectLimit{5000};
// The service's start asks first: a hung bus must not hold it up.
constexpr std::chrono::milliseconds kProbeConnectLimit{300};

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

  int saveRuleLink(const RuleLink& link) override { return record_.save(link); }
  std::optional<RuleLink> loadRuleLink() override { return record_.load(); }
  int clearRuleLink() override { return record_.clear(); }

 private:
  int connect(sd_bus** bus) { return openBusWithin(busAddress_, kCallConnectLimit, bus); }

  // One short-lived connection per call: the resolver may restart between calls and
  // the calls are rare.
  DnsStatus call(const char* method, const std::function<int(sd_bus_message*)>& appendArguments) {
    DnsStatus status;
    sd_bus* bus = nullptr;
    if (int err = connect(&bus); err != 0) {
      status.error = err;
      return status;
    }
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &message, kService, kObject, kManager, method);
    if (r >= 0) r = appendArguments(message);
    if (r >= 0) r = sd_bus_call(bus, message, kCallTimeoutUsec, &error, &reply);
    if (r < 0) {
      status.error = -r;
      status.linkUnknown = sd_bus_error_has_name(&error, kNoSuchLink);
      if (status.error == 0) status.error = EIO;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    sd_bus_flush_close_unref(bus);
    return status;
  }

  std::string busAddress_;
  RuleRecord record_;
};

}  // namespace

bool resolvedReachable(const std::string& busAddress, std::string* hungBus) {
  sd_bus* bus = nullptr;
  if (int err = openBusWithin(busAddress, kProbeConnectLimit, &bus); err != 0) {
    if (err == ETIMEDOUT && hungBus)
      *hungBus = busLabel(busAddress) + " did not answer within " + std::to_string(kProbeConnectLimit.count()) + " ms";
    return false;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  // Ping starts the service when the bus can activate it.
  int r = sd_bus_call_method(bus, kService, kObject, "org.freedesktop.DBus.Peer", "Ping", &error, &reply, "");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

std::shared_ptr<DnsBackend> makeResolvedBackend(const std::string& busAddress, const std::string& recordPath) {
  return std::make_shared<ResolvedBackend>(busAddress, recordPath.empty() ? kDefaultRuleRecordPath : recordPath);
}

}  // namespace platform
