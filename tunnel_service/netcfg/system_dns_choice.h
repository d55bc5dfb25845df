// How the tunnels' DNS settings reach the system: systemd-resolved when it answers on
// the bus, else the resolver file. Chosen at the service's start; a choice made there
// because the bus did not answer in time (a bus slow at boot, say) is made again at
// each tunnel start until the bus answers, so that it does not keep the resolver off
// for the service's whole life.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/resolved/dns_backend.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

class SystemDnsChoice {
 public:
  struct Places {
    std::string busAddress;  // empty: the system bus
    std::string ruleRecord;  // empty: the default under /run
    std::string resolvConf;
    std::string resolvConfSaved;
  };
  explicit SystemDnsChoice(Places places);

  // The choice at the service's start. `log` gets the warning when the bus did not
  // answer, the resolver-file backend's decisions and the line naming the backend.
  std::shared_ptr<platform::DnsBackend> chooseAtStart(const LogSink& log);
  // The backend a tunnel that starts now uses: the choice so far, made again first
  // when the bus did not answer last time (then `log` names the backend of this
  // tunnel). Before any choice: systemd-resolved, unasked.
  std::shared_ptr<platform::DnsBackend> forTunnel(const LogSink& log);
  // The choice so far; empty before the first.
  std::shared_ptr<platform::DnsBackend> current() const;

  // The resolver-file backend at this choice's paths.
  std::shared_ptr<platform::DnsBackend> resolvConfBackend(const LogSink& log) const;

 private:
  // Asks the bus; returns the backend and whether the bus was too slow to tell.
  std::shared_ptr<platform::DnsBackend> choose(const LogSink& log, bool* busSilent);

  const Places places_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::DnsBackend> chosen_;
  bool busSilent_ = false;
};

}  // namespace tunnelsvc
