#pragma once

// A started orchestrator over fake engines, with its log lines, state events
// and shutdown requests captured.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tunnel_service/orchestrator/fake_engines.h"
#include "tunnel_service/orchestrator/orchestrator.h"

namespace tunnelsvc::testing {

class OrchestratorHarness {
 public:
  // `wireGuard`, when given, runs instead of the fake WireGuard engine.
  explicit OrchestratorHarness(bool withMonitor = true, bool monitorStarts = true,
                               std::unique_ptr<WireGuardEngineOps> wireGuard = nullptr) {
    fakes.monitorStarts = monitorStarts;
    fakes.wireGuardEngine = std::move(wireGuard);
    clock = std::make_shared<ManualRetryClock>();
    orch = std::make_unique<Orchestrator>(
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          logs_.push_back(line);
        },
        [this](const std::string& state, std::uint64_t generation, const std::string& error) {
          std::lock_guard lock(mutex_);
          events_.push_back(error.empty() ? fmt::format("{}@{}", state, generation)
                                          : fmt::format("{}:{}@{}", state, error, generation));
        },
        fakes.make(withMonitor), clock);
    orch->setShutdownCallback([this] { ++shutdownRequests; });
    started = orch->start();
  }
  ~OrchestratorHarness() { release(); }
  OrchestratorHarness(const OrchestratorHarness&) = delete;
  OrchestratorHarness& operator=(const OrchestratorHarness&) = delete;

  FakeSshEngine& ssh() { return *fakes.ssh; }
  FakeWireGuardEngine& wg() { return *fakes.wireGuard; }
  FakePathMonitor& monitor() { return *fakes.monitor.load(); }

  // Returns once every task posted so far has run.
  void flush() {
    std::promise<void> done;
    orch->post("flush", [&done] { done.set_value(); });
    done.get_future().wait();
  }

  // Keeps the worker busy until release(), so requests queue up behind it.
  void hold() {
    gate_ = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::promise<void>>();
    orch->post("hold", [gate = gate_->get_future().share(), entered] {
      entered->set_value();
      gate.wait();
    });
    entered->get_future().wait();
  }
  // Safe to call again; the destructor calls it so that a test that failed while
  // holding the worker ends instead of hanging.
  void release() {
    if (gate_) std::exchange(gate_, nullptr)->set_value();
  }

  // Forgets everything recorded so far.
  void clearRecords() {
    fakes.calls->take();
    std::lock_guard lock(mutex_);
    logs_.clear();
    events_.clear();
  }

  std::vector<std::string> calls() { return fakes.calls->snapshot(); }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Log lines without the worker's "run <task>" lines.
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : logs_) {
      if (line.rfind("orchestrator: run ", 0) != 0) out.push_back(line);
    }
    return out;
  }
  // Names of the tasks the worker ran, in order.
  std::vector<std::string> runs() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    const std::string prefix = "orchestrator: run ";
    for (const auto& line : logs_) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // Whether the worker ran a task of this name.
  bool ran(const std::string& task) {
    std::lock_guard lock(mutex_);
    for (const auto& line : logs_) {
      if (line == "orchestrator: run " + task) return true;
    }
    return false;
  }
  bool logged(const std::string& line) {
    for (const auto& l : logs()) {
      if (l == line) return true;
    }
    return false;
  }
  bool loggedPrefix(const std::string& prefix) {
    for (const auto& l : logs()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::size_t countLogged(const std::string& line) {
    std::size_t n = 0;
    for (const auto& l : logs()) n += l == line ? 1 : 0;
    return n;
  }
  // Polls (real time, bounded) until `line` was logged `count` times.
  bool waitForLog(const std::string& line, std::size_t count = 1) {
    for (int i = 0; i < 3000; ++i) {
      if (countLogged(line) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  FakeEngines fakes;
  std::shared_ptr<ManualRetryClock> clock;
  std::atomic<int> shutdownRequests{0};
  bool started = false;

 private:
  std::mutex mutex_;
  std::vector<std::string> logs_;
  std::vector<std::string> events_;
  std::shared_ptr<std::promise<void>> gate_;

 public:
  std::unique_ptr<Orchestrator> orch;  // last: destroyed first
};

inline OnlineTunnelConfig sshConfig() {
  OnlineTunnelConfig c;
  c.provider = "ssh";
  c.endpoint = "203.0.113.5:2222";
  c.hostKey = "ssh-ed25519 AAAAhostkey1";
  c.managerIps = "198.51.100.1";
  c.clientVirtualIp = "10.8.0.2";
  c.serviceVirtualIp = "10.8.0.1";
  c.proxyCidrs = "10.8.0.0/16,10.9.0.0/16";
  c.dnsServers = "10.8.0.53";
  c.mtu = 1280;
  c.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----one";
  return c;
}

template <class Change>
OnlineTunnelConfig sshConfigWith(Change change) {
  OnlineTunnelConfig c = sshConfig();
  change(c);
  return c;
}

inline WireGuardTunnelConfig wgConfig() {
  WireGuardTunnelConfig c;
  c.driver.privateKey.fill(0x11);
  c.driver.peerPublicKey.fill(0x22);
  c.driver.endpoint.ipv4.sin_family = AF_INET;
  c.driver.endpoint.ipv4.sin_port = htons(51820);
  c.driver.endpoint.ipv4.sin_addr.s_addr = htonl(0xCB007105);
  c.driver.allowedIps = {Ipv4Prefix{{10, 0, 0, 0}, 8}};
  c.clientAddress = Ipv4Prefix{{10, 0, 0, 2}, 32};
  c.serviceVirtualIp = {10, 0, 0, 1};
  c.dnsServers = {{10, 0, 0, 53}};
  c.endpointBypassIp = {203, 0, 113, 5};
  c.managerIps = {{198, 51, 100, 1}};
  return c;
}

template <class Change>
WireGuardTunnelConfig wgConfigWith(Change change) {
  WireGuardTunnelConfig c = wgConfig();
  change(c);
  return c;
}

}  // namespace tunnelsvc::testing
