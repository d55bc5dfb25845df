#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/wireguard/wiped_text.h"

// The adapter library as the service binds it: ten entry points, each possibly
// missing, in the order the service resolves them. Every entry point returns 0
// or an errno value (the library's "last error"), never throws.
namespace platform {

// Opaque adapter handle; 0 is none.
using WireGuardAdapterHandle = std::uint64_t;

enum class WireGuardAdapterState : int { Down = 0, Up = 1 };

using WireGuardAdapterGuid = std::array<std::uint8_t, 16>;

struct WireGuardEntryPoints {
  // Creates an adapter of that name and returns a handle that owns it.
  std::function<int(const std::string& name, const std::string& tunnelType, const WireGuardAdapterGuid& guid,
                    WireGuardAdapterHandle* adapter)>
      WireGuardCreateAdapter;
  // Opens an existing adapter of that name (someone else's, possibly).
  std::function<int(const std::string& name, WireGuardAdapterHandle* adapter)> WireGuardOpenAdapter;
  // Closes a handle; an adapter created through it disappears.
  std::function<void(WireGuardAdapterHandle adapter)> WireGuardCloseAdapter;
  // The adapter's interface identifier (the interface index here).
  std::function<int(WireGuardAdapterHandle adapter, std::uint64_t* ifIndex)> WireGuardGetAdapterLUID;
  std::function<int(WireGuardAdapterHandle adapter, WireGuardAdapterState state)> WireGuardSetAdapterState;
  std::function<int(WireGuardAdapterHandle adapter, WireGuardAdapterState* state)> WireGuardGetAdapterState;
  // Configuration in the userspace control protocol: a "set=1" request ...
  std::function<int(WireGuardAdapterHandle adapter, const WipedText& request)> WireGuardSetConfiguration;
  // ... and the complete "get=1" answer, which holds the private key.
  std::function<int(WireGuardAdapterHandle adapter, WipedText* answer)> WireGuardGetConfiguration;
  // Major version in the high 16 bits, minor in the low 16 bits; 0 when unknown.
  std::function<std::uint32_t()> WireGuardGetRunningDriverVersion;
  // Optional: forwards the adapter's own log lines to the logger given at load.
  std::function<int(WireGuardAdapterHandle adapter, bool on)> WireGuardSetAdapterLogging;
  // Optional: `onGone` is called once, on a thread of the library, when an adapter
  // created through this handle ends by itself rather than through a close.
  std::function<int(WireGuardAdapterHandle adapter, std::function<void()> onGone)> WireGuardSetAdapterGoneCallback;
};

// A loaded library: its entry points and whatever keeps them alive. Dropping
// the module unloads it (every adapter it still owns is closed).
struct WireGuardModule {
  WireGuardEntryPoints entryPoints;
  std::shared_ptr<void> owner;
  // What was loaded, or looked for when loading failed, for the log.
  std::string description;
};

// Loads the library: 0 and a module, or an errno value.
using WireGuardModuleLoader = std::function<int(WireGuardModule* module)>;

}  // namespace platform
