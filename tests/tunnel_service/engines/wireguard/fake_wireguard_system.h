#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/wireguard/wireguard_module.h"
#include "tunnel_service/engines/wireguard/wireguard_engine_system.h"

namespace tunnelsvc::testing {

// An adapter library in memory: adapters are names with a state and the last
// configuration request; the read-back is built from that request.
struct FakeWireGuardLibrary {
  struct Adapter {
    std::string name;
    bool ours = true;  // created through this library (not opened)
    bool up = false;
    std::uint64_t ifIndex = 0;
    std::string lastRequest;         // the latest full configuration
    std::string lastPartialRequest;  // the latest request that kept the peer (no private key)
    std::string peerKeyHex;
  };

  std::mutex lock;
  std::map<platform::WireGuardAdapterHandle, Adapter> handles;
  std::vector<std::string> calls;  // entry point names in call order
  std::uint64_t nextHandle = 1;
  std::uint64_t nextIfIndex = 40;

  // Names held by someone else; each open of such a name counts down its entry
  // and the name frees itself when it reaches zero (-1 = never).
  std::map<std::string, int> foreignNames;

  // Fault injection.
  int createError = 0;
  int setConfigError = 0;
  int getConfigError = 0;
  int setStateError = 0;
  int upSuccesses = -1;  // with setStateError: how many "up" calls succeed first (-1 = all fail)
  int extraPeersInReadBack = 0;
  bool wrongPeerKeyInReadBack = false;
  int reportDownAfterUp = 0;  // how many "get state" answers say down
  bool changeIfIndexOnRead = false;
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::int64_t lastHandshakeSec = 0;  // 0: no handshake completed
  std::uint32_t version = 0x00010002;

  int openAdapters();
  std::string lastRequest();
  std::string lastPartialRequest();
  int countCalls(const std::string& name);
};

// Loader over a fake library; `drop` empties the named entry points.
platform::WireGuardModuleLoader fakeLoader(std::shared_ptr<FakeWireGuardLibrary> library,
                                           std::vector<std::string> drop = {}, int loadError = 0);

// Records every call; each operation can be made to fail.
struct FakeNetworkConfigurator : WireGuardNetworkConfigurator {
  struct Shared {
    std::mutex lock;
    // "bypass 1.2.3.4", "drop 1.2.3.4", "undrop 1.2.3.4", "apply", "reapply", "teardown", "warn"
    std::vector<std::string> calls;
    // Targets whose bypass route the system holds: a refresh puts one there, a test
    // takes it away as the system does with a link that goes down.
    std::set<std::string> bypassInPlace;
    std::vector<NetworkSettings> applied;
    bool failBypass = false;
    bool failDrop = false;
    bool failApply = false;
    bool failReapply = false;
    int created = 0;
    int alive = 0;
    // When set, apply waits until `release` is true.
    bool blockApply = false;
    bool applyEntered = false;
    bool release = false;
    std::condition_variable changed;
    std::function<void(const std::string&)> onCall;  // mirrors calls into a shared timeline
  };
  explicit FakeNetworkConfigurator(std::shared_ptr<Shared> shared);
  ~FakeNetworkConfigurator() override;
  bool refreshBypassRoute(const std::string& target, std::uint64_t tunnelIfIndex) override;
  bool bypassRouteInPlace(const std::string& target, std::uint64_t tunnelIfIndex) override;
  bool addNoPathDrop(const std::string& target) override;
  void removeNoPathDrop(const std::string& target) override;
  bool apply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) override;
  bool reapply(std::uint64_t tunnelIfIndex, const NetworkSettings& settings) override;
  void warnRoutingLoops(const std::vector<std::string>& targets, std::uint64_t tunnelIfIndex) override;
  void teardown() override;
  std::shared_ptr<Shared> shared;
};

struct FakeServiceManager {
  std::mutex lock;
  bool available = true;
  bool known = true;
  bool active = true;
  int queriesUntilStopped = 2;
  std::vector<std::string> calls;
};

// A whole fake system with a clock that moves only when the engine sleeps.
struct FakeWireGuardWorld {
  std::shared_ptr<FakeWireGuardLibrary> library = std::make_shared<FakeWireGuardLibrary>();
  std::shared_ptr<FakeNetworkConfigurator::Shared> network = std::make_shared<FakeNetworkConfigurator::Shared>();
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::uint32_t automaticMtu = 1420;
  std::shared_ptr<unsigned> interfaceMtu = std::make_shared<unsigned>(1280);
  bool failSetMtu = false;
  std::chrono::milliseconds renewalPause{420};

  WireGuardEngineSystem system();
};

}  // namespace tunnelsvc::testing
