#include <fmt/format.h>

#include "tunnel_service/netcfg/network_configurator.h"
#include "tunnel_service/netcfg/failed_step.h"

namespace tunnelsvc {

// The catch-all rule is the routing-only domain "~." on the tunnel link together with
// the link's default-route flag: the resolver then sends every name to the tunnel's
// servers. A record under /run names the link so that a later start can take a rule
// left by a crashed run away.

namespace {
const std::vector<platform::LinkDomain> kCatchAll{{"~.", true}};

std::string linkLabel(platform::NetLayer& net, unsigned ifIndex) {
  platform::LinkInfo link;
  if (net.getLink(ifIndex, &link) == 0 && !link.name.empty()) return link.name;
  return fmt::format("index {}", ifIndex);
}

std::string failedDnsStep(const std::string& step, const std::string& link, const platform::DnsBackend& dns,
                          int error) {
  return failedStep(fmt::format("{} of link {} through {}", step, link, dns.description()), error);
}
}  // namespace

bool NetworkConfigurator::installDnsRoutingRule(InterfaceIndex tunnel, const std::vector<std::string>& dnsServers) {
  if (dnsServers.empty()) {
    removeDnsRoutingRuleOnly();
    return true;
  }
  std::string joined;
  for (const auto& server : dnsServers) {
    if (!joined.empty()) joined += ";";
    joined += server;
  }

  platform::RuleLink record{tunnel, {}};
  platform::LinkInfo link;
  if (backends_.net->getLink(tunnel, &link) == 0) record.name = link.name;
  if (int err = backends_.dns->saveRuleLink(record)) {
    log(fmt::format("netcfg: nrpt RegCreateKeyEx err={}{}", unsigned(err),
                    failedStep(fmt::format("saving the record of the DNS rule's link {}",
                                           record.name.empty() ? fmt::format("index {}", tunnel) : record.name),
                               err)));
    return false;
  }

  bool allWritten = true;
  const std::string linkName = record.name.empty() ? fmt::format("index {}", tunnel) : record.name;
  platform::DnsStatus status = backends_.dns->setLinkDomains(tunnel, kCatchAll);
  if (!status.ok()) {
    log(fmt::format("netcfg: nrpt RegSetValueEx err={}{}", unsigned(status.error),
                    failedDnsStep("setting the routing domain ~.", linkName, *backends_.dns, status.error)));
    allWritten = false;
  }
  status = backends_.dns->setLinkDefaultRoute(tunnel, true);
  if (!status.ok()) {
    log(fmt::format("netcfg: nrpt RegSetValueEx err={}{}", unsigned(status.error),
                    failedDnsStep("making the DNS default route", linkName, *backends_.dns, status.error)));
    allWritten = false;
  }

  if (!allWritten) {
    // Take the half-made rule away but keep the link's name servers.
    backends_.dns->setLinkDomains(tunnel, {});
    backends_.dns->clearRuleLink();
    return false;
  }
  dnsRuleInstalled_ = true;
  dnsRuleInterface_ = tunnel;
  log(fmt::format("netcfg: nrpt catch-all -> {} ({})", joined, backends_.dns->catchAllDescription(linkName)));
  log("netcfg: dns backend " + backends_.dns->description());
  return true;
}

// The link keeps its name servers: only the routing domain and the default-route
// flag that make up the rule go.
void NetworkConfigurator::removeDnsRoutingRuleOnly() {
  if (!dnsRuleInstalled_) return;
  platform::DnsStatus domains = backends_.dns->setLinkDomains(dnsRuleInterface_, {});
  platform::DnsStatus route = backends_.dns->setLinkDefaultRoute(dnsRuleInterface_, false);
  const platform::DnsStatus& failed = !domains.ok() ? domains : route;
  if (failed.ok() || failed.linkUnknown) {
    backends_.dns->clearRuleLink();
  } else {
    log(fmt::format("netcfg: nrpt RegDeleteTree err={}{}", unsigned(failed.error),
                    failedDnsStep(!domains.ok() ? "clearing the routing domains" : "clearing the DNS default route",
                               linkLabel(*backends_.net, dnsRuleInterface_), *backends_.dns, failed.error)));
  }
  dnsRuleInstalled_ = false;
}

void NetworkConfigurator::removeDnsRoutingRule() {
  if (!dnsRuleInstalled_) return;
  platform::DnsStatus status = backends_.dns->revertLink(dnsRuleInterface_);
  if (status.ok() || status.linkUnknown) {
    backends_.dns->clearRuleLink();
  } else {
    // The record stays so that the next start of the service tries again.
    log(fmt::format("netcfg: nrpt RegDeleteTree err={}{}", unsigned(status.error),
                    failedDnsStep("reverting the DNS settings", linkLabel(*backends_.net, dnsRuleInterface_),
                               *backends_.dns, status.error)));
  }
  dnsRuleInstalled_ = false;
}

void NetworkConfigurator::removeStaleDnsRoutingRule(const LogSink& log) {
  removeStaleDnsRoutingRule(log, NetcfgBackends::system());
}

void NetworkConfigurator::removeStaleDnsRoutingRule(const LogSink& log, const NetcfgBackends& given) {
  NetcfgBackends backends = given;
  if (!backends.net) backends.net = platform::makeNetlinkLayer();
  if (!backends.dns) backends.dns = platform::makeResolvedBackend();
  if (const std::string restored = backends.dns->restoreAfterCrash(); !restored.empty() && log) {
    log("netcfg: restored " + restored + " left changed by a previous run");
  }
  auto record = backends.dns->loadRuleLink();
  if (!record) {
    backends.dns->clearRuleLink();  // nothing, or a record too damaged to act on
    return;
  }
  // A link that is gone took its resolver settings with it; an index that now belongs
  // to another link must not lose that link's settings.
  platform::LinkInfo link;
  if (record->name.empty() || backends.net->getLink(record->ifIndex, &link) != 0 || link.name != record->name) {
    backends.dns->clearRuleLink();
    return;
  }
  platform::DnsStatus status = backends.dns->revertLink(record->ifIndex);
  if (status.ok()) {
    backends.dns->clearRuleLink();
    if (log) log("netcfg: removed a stale NRPT rule left by a previous run");
  } else if (status.linkUnknown) {
    backends.dns->clearRuleLink();
  } else if (log) {
    log(fmt::format("netcfg: nrpt stale RegDeleteTree err={}{}", unsigned(status.error),
                    failedDnsStep("reverting the DNS settings left by a previous run", record->name, *backends.dns,
                               status.error)));
  }
}

}  // namespace tunnelsvc
