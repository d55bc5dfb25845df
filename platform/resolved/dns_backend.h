#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netlink/net_layer.h"

namespace platform {

// Result of one call to the resolver service: 0 or a positive errno value.
// `linkUnknown` is set when the service does not know the link (it went away).
struct DnsStatus {
  int error = 0;
  bool linkUnknown = false;
  bool ok() const { return error == 0; }
};

// One search or routing domain of a link; `routingOnly` is the "~" form.
struct LinkDomain {
  std::string name;
  bool routingOnly = false;
  friend bool operator==(const LinkDomain&, const LinkDomain&) = default;
};

// The link the catch-all rule was set on, kept in a volatile record so that a
// later start of the service can take a rule left by a crashed run away.
struct RuleLink {
  unsigned ifIndex = 0;
  std::string name;
  friend bool operator==(const RuleLink&, const RuleLink&) = default;
};

// Per-link name resolution settings of the system resolver.
class DnsBackend {
 public:
  virtual ~DnsBackend() = default;

  virtual DnsStatus setLinkDns(unsigned ifIndex, const std::vector<Ipv4Bytes>& servers) = 0;
  virtual DnsStatus setLinkDomains(unsigned ifIndex, const std::vector<LinkDomain>& domains) = 0;
  virtual DnsStatus setLinkDefaultRoute(unsigned ifIndex, bool enable) = 0;
  // Drops every setting made for the link.
  virtual DnsStatus revertLink(unsigned ifIndex) = 0;

  // The rule record: 0 or a positive errno value.
  virtual int saveRuleLink(const RuleLink& link) = 0;
  virtual std::optional<RuleLink> loadRuleLink() = 0;
  virtual int clearRuleLink() = 0;

  // Makes the system hold the settings made so far again where another program
  // replaced them (the resolver file); nothing for a resolver that keeps per-link
  // settings itself.
  virtual DnsStatus refresh() { return {}; }

  // Puts back what a run that ended without its teardown left changed outside the
  // resolver's per-link settings. Returns a text naming what was restored, or empty.
  virtual std::string restoreAfterCrash() { return {}; }
  // How the settings reach the system, for the log.
  virtual std::string description() const = 0;
  // What the catch-all rule (routing domain "~." with the default-route flag) on
  // the link amounts to with this backend, for the log.
  virtual std::string catchAllDescription(const std::string& link) const = 0;
};

// systemd-resolved over D-Bus. `busAddress` empty = the system bus; `recordPath`
// empty = the default record under /run.
std::shared_ptr<DnsBackend> makeResolvedBackend(const std::string& busAddress = {},
                                                const std::string& recordPath = {});

// Where the rule record lives unless told otherwise.
extern const char* const kDefaultRuleRecordPath;

// Whether systemd-resolved answers on the bus (`busAddress` empty = the system bus);
// the connect and the answer together get 300 ms. `silent`, when given, says what
// did not answer when that is why not (the bus, or the resolver behind it); it stays
// empty when the bus or the resolver is plainly absent.
bool resolvedReachable(const std::string& busAddress = {}, std::string* silent = nullptr);

}  // namespace platform
