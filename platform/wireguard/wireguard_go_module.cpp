/*
 * Presents wireguard-go processes as an adapter library with numbered handles. The loader finds
 * the program, starts a version query and fills the module with entry points that reach one
 * WireGuardGoLibrary. That library maps each handle to an adapter name and, for adapters it
 * created, the running process. Logging and exit callbacks act on the process, while configuration
 * and link state need only the name, so they work for opened adapters too. Once the module's owner
 * releases the library, entry points that return an errno give ESHUTDOWN.
 */
#include "platform/wireguard/wireguard_go_module.h"

#include <errno.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/link_flags/link_admin_state.h"
#include "platform/wireguard/uapi_socket.h"
#include "platform/wireguard/wireguard_go_process.h"

namespace platform {
namespace {

// Owns the adapters behind the handles. Calls may come from several threads, so each access to the
// table takes lock_, while slow work such as starting a program is done without it.
class WireGuardGoLibrary : public std::enable_shared_from_this<WireGuardGoLibrary> {
 public:
  WireGuardGoLibrary(std::string binary, std::unique_ptr<WireGuardGoVersionQuery> version,
                     std::function<void(std::string_view)> adapterLog)
      : binary_(std::move(binary)), version_(std::move(version)), adapterLog_(std::move(adapterLog)) {}

  ~WireGuardGoLibrary() {
    // Unloading the library ends every adapter it still runs.
    std::lock_guard lock(lock_);
    adapters_.clear();
  }

  // Blocks until the new program accepts connections on its control socket, for up to about five
  // seconds, and enters the adapter in the table only then. A failed start therefore leaves no
  // handle behind.
  int create(const std::string& name, WireGuardAdapterHandle* handle) {
    std::unique_ptr<WireGuardGoProcess> process;
    std::string problem;
    if (int err = WireGuardGoProcess::start(binary_, name, &process, &problem); err != 0) {
      // The errno alone says little: the log gets the program's own account.
      if (!problem.empty() && adapterLog_) adapterLog_(problem);
      return err;
    }
    return remember(name, std::move(process), handle);
  }

  int open(const std::string& name, WireGuardAdapterHandle* handle) {
    // Checked separately because an invalid name would otherwise look like an adapter that is not
    // running and give ENOENT.
    if (!isValidAdapterName(name)) return EINVAL;
    if (!uapiSocketAnswers(name)) return ENOENT;
    // Without a process, closing this handle only forgets the name and the program keeps running.
    // Opening the same name twice gives two independent handles.
    return remember(name, nullptr, handle);
  }

  void close(WireGuardAdapterHandle handle) {
    // Declared outside the locked block so that it is destroyed after the lock is released.
    // Destroying a process waits for the program to end and joins its reader thread, which may be
    // inside a gone callback that itself needs lock_; holding the lock here could then block both
    // for good.
    std::unique_ptr<Adapter> adapter;
    {
      std::lock_guard lock(lock_);
      auto it = adapters_.find(handle);
      if (it == adapters_.end()) return;
      adapter = std::move(it->second);
      adapters_.erase(it);
    }
    // The process (if this handle created it) is stopped outside the lock.
  }

  // Copies the name out, so the caller can go on using it after another thread closes the handle.
  int name(WireGuardAdapterHandle handle, std::string* out) {
    std::lock_guard lock(lock_);
    auto it = adapters_.find(handle);
    if (it == adapters_.end()) return EBADF;
    *out = it->second->name;
    return 0;
  }

  // Here lock_ is held while the process takes its sink lock, and output lines are passed to
  // adapterLog_ under that same sink lock. For this reason adapterLog_ must not call back into the
  // functions that take lock_.
  int setLogging(WireGuardAdapterHandle handle, bool on) {
    std::lock_guard lock(lock_);
    auto it = adapters_.find(handle);
    if (it == adapters_.end()) return EBADF;
    if (!it->second->process) return EOPNOTSUPP;
    if (on && adapterLog_)
      it->second->process->setOutputSink(adapterLog_);
    else
      it->second->process->setOutputSink(nullptr);
    return 0;
  }

  // The callback runs on the process's reader thread, at most once, and not for an exit that
  // follows a stop. If the exit was already reported before it is set, it is not called.
  int setGoneCallback(WireGuardAdapterHandle handle, std::function<void()> onGone) {
    std::lock_guard lock(lock_);
    auto it = adapters_.find(handle);
    if (it == adapters_.end()) return EBADF;
    if (!it->second->process) return EOPNOTSUPP;
    it->second->process->setExitCallback(std::move(onGone));
    return 0;
  }

  // 0 when it cannot be read.
  std::uint32_t version() const {
    std::uint32_t version = 0;
    // Waits for the version program to finish if that has not happened yet. On an error the
    // argument is left alone, so the initial 0 is what comes back.
    version_->result(&version);
    return version;
  }

 private:
  struct Adapter {
    std::string name;
    std::unique_ptr<WireGuardGoProcess> process;  // null for an adapter opened, not created
  };

  int remember(const std::string& name, std::unique_ptr<WireGuardGoProcess> process, WireGuardAdapterHandle* handle) {
    std::lock_guard lock(lock_);
    // Numbers count up from 1 and are not handed out again after a close, so a stale handle gives
    // EBADF and does not reach a newer adapter.
    WireGuardAdapterHandle h = next_++;
    adapters_[h] = std::make_unique<Adapter>(Adapter{name, std::move(process)});
    *handle = h;
    return 0;
  }

  const std::string binary_;
  const std::unique_ptr<WireGuardGoVersionQuery> version_;
  const std::function<void(std::string_view)> adapterLog_;
  // Guards adapters_ and next_; the fields above are const.
  std::mutex lock_;
  std::map<WireGuardAdapterHandle, std::unique_ptr<Adapter>> adapters_;
  WireGuardAdapterHandle next_ = 1;
};

// A call that goes through the library holds a strong reference while it runs. If the owner lets
// go meanwhile, the library is destroyed at the end of that call, on its thread, including the
// wait for the programs to stop.
WireGuardEntryPoints bindEntryPoints(const std::shared_ptr<WireGuardGoLibrary>& library) {
  // Entry points hold the library weakly: the module's owner decides its lifetime.
  std::weak_ptr<WireGuardGoLibrary> weak = library;
  // The library is held only for the lookup, so the socket and link work that follows delays
  // neither its destruction nor other handles.
  auto nameOf = [weak](WireGuardAdapterHandle h, std::string* name) {
    auto lib = weak.lock();
    return lib ? lib->name(h, name) : ESHUTDOWN;
  };
  WireGuardEntryPoints e;
  // The second string and the GUID are ignored; the adapter is known by its name alone.
  e.WireGuardCreateAdapter = [weak](const std::string& name, const std::string&, const WireGuardAdapterGuid&,
                                    WireGuardAdapterHandle* h) {
    auto lib = weak.lock();
    return lib ? lib->create(name, h) : ESHUTDOWN;
  };
  e.WireGuardOpenAdapter = [weak](const std::string& name, WireGuardAdapterHandle* h) {
    auto lib = weak.lock();
    return lib ? lib->open(name, h) : ESHUTDOWN;
  };
  e.WireGuardCloseAdapter = [weak](WireGuardAdapterHandle h) {
    // Nothing is left to do once the library is gone, since its destructor has ended the adapters.
    if (auto lib = weak.lock()) lib->close(h);
  };
  e.WireGuardGetAdapterLUID = [nameOf](WireGuardAdapterHandle h, std::uint64_t* ifIndex) {
    std::string name;
    if (int err = nameOf(h, &name); err != 0) return err;
    // Looked up afresh at each call, so a link that has disappeared gives an error and not its
    // former index. Zero is not a valid index and marks the failure.
    unsigned index = if_nametoindex(name.c_str());
    if (index == 0) return errno != 0 ? errno : ENODEV;
    *ifIndex = index;
    return 0;
  };
  e.WireGuardSetAdapterState = [nameOf](WireGuardAdapterHandle h, WireGuardAdapterState state) {
    std::string name;
    if (int err = nameOf(h, &name); err != 0) return err;
    return setLinkAdminState(name, state == WireGuardAdapterState::Up);
  };
  e.WireGuardGetAdapterState = [nameOf](WireGuardAdapterHandle h, WireGuardAdapterState* state) {
    std::string name;
    if (int err = nameOf(h, &name); err != 0) return err;
    bool up = false;
    if (int err = getLinkAdminState(name, &up); err != 0) return err;
    *state = up ? WireGuardAdapterState::Up : WireGuardAdapterState::Down;
    return 0;
  };
  e.WireGuardSetConfiguration = [nameOf](WireGuardAdapterHandle h, const WipedText& request) {
    std::string name;
    if (int err = nameOf(h, &name); err != 0) return err;
    return uapiSet(name, request);
  };
  e.WireGuardGetConfiguration = [nameOf](WireGuardAdapterHandle h, WipedText* answer) {
    std::string name;
    if (int err = nameOf(h, &name); err != 0) return err;
    return uapiGet(name, answer);
  };
  e.WireGuardGetRunningDriverVersion = [weak]() -> std::uint32_t {
    auto lib = weak.lock();
    return lib ? lib->version() : 0;
  };
  e.WireGuardSetAdapterLogging = [weak](WireGuardAdapterHandle h, bool on) {
    auto lib = weak.lock();
    return lib ? lib->setLogging(h, on) : ESHUTDOWN;
  };
  e.WireGuardSetAdapterGoneCallback = [weak](WireGuardAdapterHandle h, std::function<void()> onGone) {
    auto lib = weak.lock();
    return lib ? lib->setGoneCallback(h, std::move(onGone)) : ESHUTDOWN;
  };
  return e;
}

}  // namespace

// The returned loader keeps its own copies of the folders and the log function. It can run more
// than once, and each successful run makes a separate library with its own handles.
WireGuardModuleLoader makeWireGuardGoLoader(std::vector<std::string> searchDirs,
                                            std::function<void(std::string_view line)> adapterLog) {
  return [dirs = std::move(searchDirs), adapterLog = std::move(adapterLog)](WireGuardModule* module) {
    std::string binary;
    std::string problem;
    if (int err = locateWireGuardGo(dirs, &binary, &problem); err != 0) {
      std::string searched;
      for (const auto& dir : dirs) searched += (searched.empty() ? "" : ":") + dir;
      // A problem with a program file that was found says more than the folder list, so it takes
      // precedence. On failure the description is the only part of the module that is set.
      module->description = problem.empty() ? "no wireguard-go in " + searched : problem;
      return err;
    }
    module->description = "userspace wireguard-go at " + binary;
    // Asked now, read when the first adapter is reported: the answer comes
    // while that adapter's program starts instead of before.
    auto version = std::make_unique<WireGuardGoVersionQuery>(binary);
    auto library = std::make_shared<WireGuardGoLibrary>(binary, std::move(version), adapterLog);
    module->entryPoints = bindEntryPoints(library);
    // The strong reference that outlives this function: without it the library would be destroyed
    // on return and the entry points would have nothing to reach.
    module->owner = library;
    return 0;
  };
}

}  // namespace platform
