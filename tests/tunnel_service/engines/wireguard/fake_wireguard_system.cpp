/*
 * Simulates what the WireGuard engine needs from its system: the driver library, the network
 * setup, the service manager, the interface MTU and the clock. Calls work on shared objects that
 * the test also holds, where it sets failures beforehand and reads the recorded calls afterwards.
 * FakeWireGuardWorld::system ties the parts together and copies most network calls into the
 * library's call list, so that one list shows the order across both. State is guarded by a lock
 * per shared object, and the network's lock is taken before the library's.
 */
#include "tests/tunnel_service/engines/wireguard/fake_wireguard_system.h"

#include <errno.h>

#include <sstream>

#include <fmt/format.h>

namespace tunnelsvc::testing {

int FakeWireGuardLibrary::openAdapters() {
  std::lock_guard l(lock);
  return int(handles.size());
}

// Looks only at adapters marked as ours. The text goes away with its handle, so it must be read
// before the adapter is closed.
std::string FakeWireGuardLibrary::lastRequest() {
  std::lock_guard l(lock);
  for (auto& [h, a] : handles)
    if (a.ours) return a.lastRequest;
  return {};
}

std::string FakeWireGuardLibrary::lastPartialRequest() {
  std::lock_guard l(lock);
  for (auto& [h, a] : handles)
    if (a.ours) return a.lastPartialRequest;
  return {};
}

// Compares whole entries, so a network call recorded as "net:apply" is not counted under "apply".
int FakeWireGuardLibrary::countCalls(const std::string& name) {
  std::lock_guard l(lock);
  int n = 0;
  for (auto& c : calls) n += c == name;
  return n;
}

namespace {

// Returns the value of the first line that starts with the key and "=", so for several peers
// "public_key" gives the first one. A missing key and an empty value both give an empty string.
std::string valueOf(const std::string& request, const std::string& key) {
  std::istringstream in(request);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

platform::WireGuardModuleLoader fakeLoader(std::shared_ptr<FakeWireGuardLibrary> lib, std::vector<std::string> drop,
                                           int loadError) {
  // The entry points capture the library by shared pointer, so it lives as long as any of them. A
  // load error is returned before they are filled in, but after the description is set.
  return [lib, drop, loadError](platform::WireGuardModule* module) {
    module->description = "fake WireGuard program";
    if (loadError != 0) return loadError;
    platform::WireGuardEntryPoints e;
    // Takes no lock itself: an entry point must hold lib->lock before it calls this.
    auto record = [lib](const char* name) { lib->calls.push_back(name); };
    e.WireGuardCreateAdapter = [lib, record](const std::string& name, const std::string&,
                                             const platform::WireGuardAdapterGuid&, platform::WireGuardAdapterHandle* h) {
      std::lock_guard l(lib->lock);
      record("WireGuardCreateAdapter");
      if (lib->createError != 0) return lib->createError;
      // A name is taken if a foreign adapter has it or if an open handle does; both answer EEXIST.
      if (lib->foreignNames.count(name)) return EEXIST;
      for (auto& [k, a] : lib->handles)
        if (a.name == name) return EEXIST;
      *h = lib->nextHandle++;
      lib->handles[*h] = FakeWireGuardLibrary::Adapter{name, true, false, lib->nextIfIndex++, {}, {}, {}};
      return 0;
    };
    e.WireGuardOpenAdapter = [lib, record](const std::string& name, platform::WireGuardAdapterHandle* h) {
      std::lock_guard l(lib->lock);
      record("WireGuardOpenAdapter");
      auto it = lib->foreignNames.find(name);
      if (it == lib->foreignNames.end()) return ENOENT;
      // The number kept for a foreign name is how many more opens succeed. With 2, two opens work,
      // and the third removes the name and answers ENOENT, after which an adapter of that name can
      // be created. A negative number does not run down.
      if (it->second == 0) {
        lib->foreignNames.erase(it);
        return ENOENT;
      }
      if (it->second > 0) --it->second;
      *h = lib->nextHandle++;
      lib->handles[*h] = FakeWireGuardLibrary::Adapter{name, false, true, 0, {}, {}, {}};
      return 0;
    };
    e.WireGuardCloseAdapter = [lib, record](platform::WireGuardAdapterHandle h) {
      std::lock_guard l(lib->lock);
      record("WireGuardCloseAdapter");
      lib->handles.erase(h);
    };
    e.WireGuardGetAdapterLUID = [lib, record](platform::WireGuardAdapterHandle h, std::uint64_t* ifIndex) {
      std::lock_guard l(lib->lock);
      record("WireGuardGetAdapterLUID");
      auto it = lib->handles.find(h);
      if (it == lib->handles.end()) return EBADF;
      // Counting up before the answer makes successive reads differ: an adapter created with index
      // 5 reports 6, then 7.
      if (lib->changeIfIndexOnRead) ++it->second.ifIndex;
      *ifIndex = it->second.ifIndex;
      return 0;
    };
    e.WireGuardSetAdapterState = [lib, record](platform::WireGuardAdapterHandle h, platform::WireGuardAdapterState s) {
      std::lock_guard l(lib->lock);
      record("WireGuardSetAdapterState");
      auto it = lib->handles.find(h);
      if (it == lib->handles.end()) return EBADF;
      if (s == platform::WireGuardAdapterState::Up && lib->setStateError != 0) {
        // With setStateError set, upSuccesses is how many times Up still works: 2 lets two calls
        // through and fails the third. Zero or less fails at once. Setting Down is not affected.
        if (lib->upSuccesses == 0 || lib->upSuccesses < 0) return lib->setStateError;
        --lib->upSuccesses;
      }
      it->second.up = s == platform::WireGuardAdapterState::Up;
      return 0;
    };
    e.WireGuardGetAdapterState = [lib, record](platform::WireGuardAdapterHandle h, platform::WireGuardAdapterState* s) {
      std::lock_guard l(lib->lock);
      record("WireGuardGetAdapterState");
      auto it = lib->handles.find(h);
      if (it == lib->handles.end()) return EBADF;
      bool up = it->second.up;
      // Reports Down for this many reads without changing the stored state, so with 2 an adapter
      // that is up shows Up from the third read on.
      if (lib->reportDownAfterUp > 0) {
        --lib->reportDownAfterUp;
        up = false;
      }
      *s = up ? platform::WireGuardAdapterState::Up : platform::WireGuardAdapterState::Down;
      return 0;
    };
    e.WireGuardSetConfiguration = [lib, record](platform::WireGuardAdapterHandle h, const platform::WipedText& req) {
      std::lock_guard l(lib->lock);
      record("WireGuardSetConfiguration");
      auto it = lib->handles.find(h);
      if (it == lib->handles.end()) return EBADF;
      if (lib->setConfigError != 0) return lib->setConfigError;
      // A request without a private key counts as a partial update. It is stored apart, so the
      // last full request and the peer key taken from it stay as they were.
      if (valueOf(std::string(req.view()), "private_key").empty()) {
        it->second.lastPartialRequest = std::string(req.view());
        // A removed and re-made peer counts from zero, as the driver's does.
        if (it->second.lastPartialRequest.find("\nremove=true\n") != std::string::npos) {
          lib->rxBytes = lib->txBytes = 0;
          lib->lastHandshakeSec = 0;
        }
        return 0;
      }
      it->second.lastRequest = std::string(req.view());
      it->second.peerKeyHex = valueOf(it->second.lastRequest, "public_key");
      return 0;
    };
    e.WireGuardGetConfiguration = [lib, record](platform::WireGuardAdapterHandle h, platform::WipedText* answer) {
      std::lock_guard l(lib->lock);
      record("WireGuardGetConfiguration");
      auto it = lib->handles.find(h);
      if (it == lib->handles.end()) return EBADF;
      if (lib->getConfigError != 0) return lib->getConfigError;
      std::string key = it->second.peerKeyHex;
      // This also fills in a key where none was configured, so the answer then contains a peer in
      // either case.
      if (lib->wrongPeerKeyInReadBack) key = std::string(64, 'e');
      std::string text = "private_key=" + valueOf(it->second.lastRequest, "private_key") + "\nlisten_port=40000\n";
      if (!key.empty()) {
        text += fmt::format("public_key={}\nrx_bytes={}\ntx_bytes={}\nlast_handshake_time_sec={}\n", key,
                            lib->rxBytes, lib->txBytes, lib->lastHandshakeSec);
        // Extra peers get keys of 64 times "a", then "b" and so on, which keeps them distinct.
        // They appear only along with the main peer.
        for (int i = 0; i < lib->extraPeersInReadBack; ++i)
          text += fmt::format("public_key={}\nrx_bytes=1\ntx_bytes=1\n", std::string(64, char('a' + i)));
      }
      // In WireGuard's text protocol the errno line and an empty line end an answer.
      text += "errno=0\n\n";
      answer->wipeAndClear();
      answer->append(text);
      return 0;
    };
    // Leaves no entry in the call list, so countCalls gives 0 for this name.
    e.WireGuardGetRunningDriverVersion = [lib]() { return lib->version; };
    e.WireGuardSetAdapterLogging = [lib, record](platform::WireGuardAdapterHandle, bool) {
      std::lock_guard l(lib->lock);
      record("WireGuardSetAdapterLogging");
      return 0;
    };
    // Runs after the entry points are set, so that clearing one wins and the module looks as if it
    // lacked that export. Names other than these five have no effect.
    for (const auto& name : drop) {
      if (name == "WireGuardCreateAdapter") e.WireGuardCreateAdapter = nullptr;
      if (name == "WireGuardOpenAdapter") e.WireGuardOpenAdapter = nullptr;
      if (name == "WireGuardSetConfiguration") e.WireGuardSetConfiguration = nullptr;
      if (name == "WireGuardGetRunningDriverVersion") e.WireGuardGetRunningDriverVersion = nullptr;
      if (name == "WireGuardSetAdapterLogging") e.WireGuardSetAdapterLogging = nullptr;
    }
    module->entryPoints = std::move(e);
    module->owner = lib;
    return 0;
  };
}

// created only grows, while alive falls again in the destructor, so a test can tell how many were
// made from how many still exist.
FakeNetworkConfigurator::FakeNetworkConfigurator(std::shared_ptr<Shared> s) : shared(std::move(s)) {
  std::lock_guard l(shared->lock);
  ++shared->created;
  ++shared->alive;
}

FakeNetworkConfigurator::~FakeNetworkConfigurator() {
  std::lock_guard l(shared->lock);
  --shared->alive;
}

bool FakeNetworkConfigurator::refreshBypassRoute(const std::string& target, std::uint64_t) {
  std::lock_guard l(shared->lock);
  shared->calls.push_back("bypass " + target);
  // The hook runs with shared->lock held, so it must not call back into a configurator that shares
  // this state.
  if (shared->onCall) shared->onCall(shared->calls.back());
  // A failure is recorded as a call but leaves bypassInPlace alone, so a route from an earlier
  // success still counts as in place.
  if (shared->failBypass) return false;
  shared->bypassInPlace.insert(target);
  return true;
}

// Not recorded, so asking does not disturb the order of calls that a test compares.
bool FakeNetworkConfigurator::bypassRouteInPlace(const std::string& target, std::uint64_t) {
  std::lock_guard l(shared->lock);
  return shared->bypassInPlace.count(target) > 0;
}

bool FakeNetworkConfigurator::addNoPathDrop(const std::string& target) {
  std::lock_guard l(shared->lock);
  shared->calls.push_back("drop " + target);
  if (shared->onCall) shared->onCall(shared->calls.back());
  return !shared->failDrop;
}

void FakeNetworkConfigurator::removeNoPathDrop(const std::string& target) {
  std::lock_guard l(shared->lock);
  // Recorded here only: without the hook, this call does not reach the library's list.
  shared->calls.push_back("undrop " + target);
}

bool FakeNetworkConfigurator::apply(std::uint64_t, const NetworkSettings& settings) {
  // A unique_lock, because the wait below must release the lock; other calls on the shared state
  // can go on while apply is held up.
  std::unique_lock l(shared->lock);
  shared->calls.push_back("apply");
  if (shared->onCall) shared->onCall(shared->calls.back());
  shared->applied.push_back(settings);
  if (shared->blockApply) {
    // Tells the test that apply is now inside the call. It stays there until release is set and
    // changed is notified; if release was set before, the wait ends at once.
    shared->applyEntered = true;
    shared->changed.notify_all();
    shared->changed.wait(l, [&] { return shared->release; });
  }
  return !shared->failApply;
}

bool FakeNetworkConfigurator::reapply(std::uint64_t, const NetworkSettings& settings) {
  std::lock_guard l(shared->lock);
  shared->calls.push_back("reapply");
  if (shared->onCall) shared->onCall(shared->calls.back());
  // Goes into the same list as apply, so the last element is the latest settings from either call.
  shared->applied.push_back(settings);
  return !shared->failReapply;
}

void FakeNetworkConfigurator::warnRoutingLoops(const std::vector<std::string>& targets, std::uint64_t) {
  std::lock_guard l(shared->lock);
  // Makes one entry for the whole list: targets "a" and "b" give "warn a b", and no targets give
  // just "warn".
  std::string line = "warn";
  for (auto& t : targets) line += " " + t;
  shared->calls.push_back(line);
}

void FakeNetworkConfigurator::teardown() {
  std::lock_guard l(shared->lock);
  // After this bypassRouteInPlace answers false until a route is refreshed again.
  shared->bypassInPlace.clear();
  shared->calls.push_back("teardown");
  if (shared->onCall) shared->onCall(shared->calls.back());
}

namespace {

class FakeServiceManagerHandle : public platform::ServiceManager {
 public:
  explicit FakeServiceManagerHandle(std::shared_ptr<FakeServiceManager> s) : s_(std::move(s)) {}
  int queryService(const std::string& name, platform::ServiceRunState* state) override {
    std::lock_guard l(s_->lock);
    s_->calls.push_back("query " + name);
    if (!s_->known) return ENOENT;
    if (s_->active && s_->queriesUntilStopped >= 0 && s_->calls.size() > 1) {
      // Counts down only once a stop was sent.
      bool stopSent = false;
      for (auto& c : s_->calls) stopSent |= c.rfind("stop ", 0) == 0;
      // The count is tested before it is lowered: with 2, the first two queries after the stop
      // still answer Active and the third answers Stopped. A negative start value keeps the
      // service active for good.
      if (stopSent && s_->queriesUntilStopped-- <= 0) s_->active = false;
    }
    *state = s_->active ? platform::ServiceRunState::Active : platform::ServiceRunState::Stopped;
    return 0;
  }
  int stopService(const std::string& name) override {
    std::lock_guard l(s_->lock);
    // Only records the request and accepts it; the change of state happens in a later query.
    s_->calls.push_back("stop " + name);
    return 0;
  }

 private:
  std::shared_ptr<FakeServiceManager> s_;
};

}  // namespace

// The functions for the automatic and the set MTU read fields through this, so the world must
// outlive the system it returns. The others hold their shared parts themselves.
WireGuardEngineSystem FakeWireGuardWorld::system() {
  WireGuardEngineSystem s;
  s.loadLibrary = fakeLoader(library);
  // A weak pointer keeps the hook from prolonging the library's life; once the library is gone the
  // hook does nothing.
  std::weak_ptr<FakeWireGuardLibrary> lib = library;
  network->onCall = [lib](const std::string& call) {
    if (auto l = lib.lock()) {
      std::lock_guard g(l->lock);
      l->calls.push_back("net:" + call);
    }
  };
  auto net = network;
  // Every configurator made here works on the same shared state, so its calls can still be read
  // after the engine has destroyed it.
  s.makeNetworkConfigurator = [net](LogSink) -> std::unique_ptr<WireGuardNetworkConfigurator> {
    return std::make_unique<FakeNetworkConfigurator>(net);
  };
  s.automaticMtu = [this](std::uint64_t) { return automaticMtu; };
  auto mtu = interfaceMtu;
  s.getInterfaceMtu = [mtu](std::uint64_t, unsigned* out) {
    *out = *mtu;
    return 0;
  };
  s.setInterfaceMtu = [this, mtu](std::uint64_t, unsigned value) {
    // A refused change leaves the old value, which the getter goes on returning.
    if (failSetMtu) return EPERM;
    *mtu = value;
    return 0;
  };
  auto services = this->services;
  s.openServiceManager = [services](std::unique_ptr<platform::ServiceManager>* manager) {
    if (!services->available) return ECONNREFUSED;
    *manager = std::make_unique<FakeServiceManagerHandle>(services);
    return 0;
  };
  auto clock = this->clock;
  s.now = [clock] { return *clock; };
  // Sleeping only moves the shared clock forward: five sleeps of 200 ms make now one second later
  // without any real waiting.
  s.sleep = [clock](std::chrono::milliseconds d) { *clock += d; };
  // The pause is copied when system is called, so a later change to the field does not reach a
  // system already made, unlike automaticMtu.
  s.renewalPause = [pause = renewalPause] { return pause; };
  return s;
}

}  // namespace tunnelsvc::testing
