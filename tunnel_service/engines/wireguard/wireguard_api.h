#pragma once

#include <string>

#include "platform/wireguard/wireguard_module.h"
#include "tunnel_service/logging/log_sink.h"

namespace tunnelsvc {

// The WireGuard adapter library bound at run time. One per WireGuard engine,
// used only under the engine's lock.
class WireGuardApi {
 public:
  // Nothing is bound until `load`; `loader` finds and opens the library.
  WireGuardApi(LogSink logSink, platform::WireGuardModuleLoader loader);
  ~WireGuardApi();
  WireGuardApi(const WireGuardApi&) = delete;
  WireGuardApi& operator=(const WireGuardApi&) = delete;

  // Binds the library and its entry points; may be called before every use.
  bool load();
  bool loaded() const { return module_.owner != nullptr; }

  // True when an adapter of that name can be opened (it is then closed again).
  bool adapterExists(const std::string& name);

  // The entry-point slots; empty until bound.
  const platform::WireGuardEntryPoints& slots() const { return slots_; }

 private:
  void log(const std::string& line) const;
  void unload();

  platform::WireGuardEntryPoints slots_;
  platform::WireGuardModule module_;  // the loaded library, or none (empty owner)
  platform::WireGuardModuleLoader loader_;
  LogSink logSink_;
};

}  // namespace tunnelsvc
