/*
 * Picks the backend through which tunnels set DNS and remembers the pick. chooseAtStart stores a
 * first choice along with whether the bus stayed silent; forTunnel hands that choice back and
 * probes again only while the silent flag is set. The mutex guards the stored pair but is not held
 * during the probe, so current() need not wait for the bus.
 */
#include "tunnel_service/netcfg/system_dns_choice.h"

#include "platform/resolv_conf/resolv_conf_backend.h"

namespace tunnelsvc {

SystemDnsChoice::SystemDnsChoice(Places places) : places_(std::move(places)) {}

std::shared_ptr<platform::DnsBackend> SystemDnsChoice::resolvConfBackend(const LogSink& log) const {
  return platform::makeResolvConfBackend(places_.resolvConf, places_.resolvConfSaved, places_.ruleRecord, log);
}

// Null with busSilent false is a definite no, and forTunnel then keeps the stored choice; null
// with busSilent true makes it ask again. busSilent must not be null.
std::shared_ptr<platform::DnsBackend> SystemDnsChoice::choose(const LogSink& log, bool* busSilent) {
  std::string silent;
  if (platform::resolvedReachable(places_.busAddress, &silent)) {
    *busSilent = false;
    return platform::makeResolvedBackend(places_.busAddress, places_.ruleRecord);
  }
  *busSilent = !silent.empty();
  if (*busSilent && log) log("netcfg: warning: " + silent + "; systemd-resolved is skipped");
  return nullptr;
}

std::shared_ptr<platform::DnsBackend> SystemDnsChoice::chooseAtStart(const LogSink& log) {
  bool busSilent = false;
  std::shared_ptr<platform::DnsBackend> dns = choose(log, &busSilent);
  if (!dns) dns = resolvConfBackend(log);
  if (log) log("netcfg: dns backend " + dns->description());
  std::lock_guard lock(mutex_);
  chosen_ = dns;
  busSilent_ = busSilent;
  return dns;
}

std::shared_ptr<platform::DnsBackend> SystemDnsChoice::forTunnel(const LogSink& log) {
  {
    // This scope ends before choose(), which can take as long as the bus does to answer.
    std::lock_guard lock(mutex_);
    // Nothing chosen (no service start): the resolver, as before any choice.
    if (!chosen_) return platform::makeResolvedBackend(places_.busAddress, places_.ruleRecord);
    if (!busSilent_) return chosen_;
  }
  // Only tunnel starts choose again, and they come one at a time.
  bool busSilent = false;
  std::shared_ptr<platform::DnsBackend> dns = choose(log, &busSilent);
  std::lock_guard lock(mutex_);
  // Still silent: the resolver-file backend chosen before goes on, with what it holds.
  if (!dns) dns = chosen_;
  chosen_ = dns;
  busSilent_ = busSilent;
  if (log) log("netcfg: dns backend for this tunnel: " + dns->description());
  return dns;
}

std::shared_ptr<platform::DnsBackend> SystemDnsChoice::current() const {
  std::lock_guard lock(mutex_);
  return chosen_;
}

}  // namespace tunnelsvc
