/*
 * Binds the WireGuard entry points at run time. load runs the injected loader, keeps the module it
 * returns and copies its entry points one by one into the slots that callers use. Holding the
 * module's owner is what counts as loaded, so a failed bind releases it and the next load starts
 * afresh.
 */
#include "tunnel_service/engines/wireguard/wireguard_api.h"

#include <errno.h>

#include <cstring>

#include <fmt/format.h>

namespace tunnelsvc {

WireGuardApi::WireGuardApi(LogSink logSink, platform::WireGuardModuleLoader loader)
    : loader_(std::move(loader)), logSink_(std::move(logSink)) {}

WireGuardApi::~WireGuardApi() {
  unload();
  logSink_ = nullptr;
}

void WireGuardApi::log(const std::string& line) const {
  if (logSink_) logSink_(line);
}

void WireGuardApi::unload() {
  module_.entryPoints = {};
  module_.owner.reset();
}

bool WireGuardApi::load() {
  // Once bound, the loader is not run again.
  if (loaded()) return slots_.WireGuardCreateAdapter && slots_.WireGuardSetConfiguration;

  platform::WireGuardModule module;
  int err = loader_ ? loader_(&module) : ENOENT;
  if (err != 0 || !module.owner) {
    // A loader that reports 0 but gives no owner counts as ENOENT, so the log line carries a real
    // error.
    const int failure = err != 0 ? err : ENOENT;
    const std::string what = module.description.empty() ? "no WireGuard program" : module.description;
    // A description that names its own reason is not followed by the errno's text again.
    const bool explained = what.find(std::strerror(failure)) != std::string::npos;
    log(fmt::format("wgapi: LoadLibraryExW(wireguard.dll) err={}: loading wireguard-go failed: {}{}{}",
                    unsigned(failure), what, explained ? "" : ": ", explained ? "" : std::strerror(failure)));
    return false;
  }
  module_ = std::move(module);
  // This refers into module_, which missing() empties through unload, so load has to return right
  // after calling it.
  const auto& from = module_.entryPoints;

  // Resolved in slot order; the first missing one fails the load.
  auto missing = [&](const char* name) {
    log(fmt::format("wgapi: GetProcAddress({}) err={}", name, unsigned(ENOSYS)));
    unload();
    return false;
  };
// The name serves both as the member and, through #name, as text for the log. The return inside
// leaves load itself, so the macro fits only here.
#define ORBELAN_BIND_SLOT(name)           \
  if (!from.name) return missing(#name); \
  slots_.name = from.name;
  ORBELAN_BIND_SLOT(WireGuardCreateAdapter)
  ORBELAN_BIND_SLOT(WireGuardOpenAdapter)
  ORBELAN_BIND_SLOT(WireGuardCloseAdapter)
  ORBELAN_BIND_SLOT(WireGuardGetAdapterLUID)
  ORBELAN_BIND_SLOT(WireGuardSetAdapterState)
  ORBELAN_BIND_SLOT(WireGuardGetAdapterState)
  ORBELAN_BIND_SLOT(WireGuardSetConfiguration)
  ORBELAN_BIND_SLOT(WireGuardGetConfiguration)
  ORBELAN_BIND_SLOT(WireGuardGetRunningDriverVersion)
#undef ORBELAN_BIND_SLOT

  slots_.WireGuardSetAdapterLogging = from.WireGuardSetAdapterLogging;
  // Like the logging slot above, this one may stay empty without failing the load, so users must
  // test it before calling.
  slots_.WireGuardSetAdapterGoneCallback = from.WireGuardSetAdapterGoneCallback;
  if (!slots_.WireGuardSetAdapterLogging) log("wgapi: WireGuardSetAdapterLogging unavailable, driver logs disabled");

  log(module_.description.empty() ? std::string("wgapi: wireguard.dll loaded")
                                   : "wgapi: wireguard.dll loaded: " + module_.description);
  return true;
}

bool WireGuardApi::adapterExists(const std::string& name) {
  if (!loaded() || !slots_.WireGuardOpenAdapter || !slots_.WireGuardCloseAdapter) return false;
  platform::WireGuardAdapterHandle adapter = 0;
  // A zero handle counts as not opened even when the call reports success.
  if (slots_.WireGuardOpenAdapter(name, &adapter) != 0 || adapter == 0) return false;
  slots_.WireGuardCloseAdapter(adapter);
  return true;
}

}  // namespace tunnelsvc
