// A user's connect over a real WireGuard tunnel and over a real SSH tunnel, ten
// times each: from userConnect to the display showing connected, split by
// timestamps into the pre-checks, the manager (Ping, then the stream up to
// CONNECT), the tunnel service ("wgApplyConfig" or "sshStart" until it answers,
// the service's start included), the readiness probe, and the rest: the
// client's own work. "service_after_spawn" is the part of the service's time
// after the plug-in started the program; "service_start_wait" the part from
// that start until the plug-in's connection to the service was made (of which
// "service_listen" until the service listened); "manager_handler" is the part of
// the manager's time spent in the test manager's stream handler (wg set on the
// peer), for reading the figures. "disconnect" is userDisconnect until the
// display shows disconnected.
// With ORBELAN_BENCH_TIMELINE set, each connect's marks are printed in ms from
// the click, and the first connect's log, channel calls and service console.
// Needs root; without it the program says so and ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/modules/connection/control/vpn_states.h"
#include "tests/e2e/connect/connect_rig.h"

namespace {

using testsupport::e2e::ConnectRig;
using testsupport::e2e::SteadyTime;
using connection::VpnDisplayState;

double ms(SteadyTime from, SteadyTime to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<SteadyTime> firstAfter(const std::vector<SteadyTime>& times, SteadyTime from) {
  for (auto t : times)
    if (t >= from) return t;
  return std::nullopt;
}

std::optional<SteadyTime> shownAfter(const ConnectRig& rig, VpnDisplayState state, SteadyTime from) {
  for (const auto& s : rig.displayHistory())
    if (s.at >= from && s.state == state) return s.at;
  return std::nullopt;
}

std::unique_ptr<ConnectRig> rig;

void BM_UserConnectToConnected(benchmark::State& state) {
  const bool ssh = state.range(0) == 1;
  rig.reset();
  rig = std::make_unique<ConnectRig>(ssh ? ConnectRig::Provider::ssh : ConnectRig::Provider::wireGuard);
  if (!rig->setupError().empty()) {
    state.SkipWithError(("set-up failed: " + rig->setupError()).c_str());
    return;
  }
  state.SetLabel(ssh ? "ssh" : "wireguard");
  const std::string apply = ssh ? "sshStart" : "wgApplyConfig";
  std::map<std::string, std::vector<double>> phases;
  for (auto _ : state) {
    if (!rig->waitForCooldown()) {
      state.SkipWithError("the connect cooldown did not end");
      break;
    }
    const SteadyTime start = std::chrono::steady_clock::now();
    if (rig->userConnect() != std::optional<bool>(true) ||
        !rig->waitFor([] { return rig->display() == VpnDisplayState::connected; })) {
      state.SkipWithError(("connect failed\n" + rig->diagnostics()).c_str());
      break;
    }
    const auto connected = shownAfter(*rig, VpnDisplayState::connected, start);
    const auto handedOver = rig->firstLogLine("VPN lifecycle changed value=VpnTunnelState.connecting", start);
    const auto ping = firstAfter(rig->pingTimes(), start);
    const auto connectSent = firstAfter(rig->connectSentTimes(), start);
    const auto streamArrived = firstAfter(rig->streamArrivalTimes(), start);
    const auto applyCall = rig->tap().first("call " + apply, start);
    const auto applyAnswer = rig->tap().first("answer " + apply, start);
    const auto spawned = firstAfter(rig->serviceStartTimes(), start);
    const auto probeStart = rig->firstLogLine("readiness probe window", start);
    const auto probeEnd = rig->firstLogLine("initial readiness finished", start);
    if (!connected || !handedOver || !ping || !connectSent || !streamArrived || !applyCall || !applyAnswer || !spawned || !probeStart || !probeEnd) {
      state.SkipWithError(("a phase left no mark\n" + rig->diagnostics()).c_str());
      break;
    }
    if (getenv("ORBELAN_BENCH_TIMELINE")) {
      std::printf("handedOver %.1f ping %.1f connectSent %.1f streamArrived %.1f applyCall %.1f spawned %.1f applyAnswer %.1f probeStart %.1f probeEnd %.1f connected %.1f\n",
                  ms(start, *handedOver), ms(start, *ping), ms(start, *connectSent), ms(start, *streamArrived),
                  ms(start, *applyCall), ms(start, *spawned), ms(start, *applyAnswer), ms(start, *probeStart),
                  ms(start, *probeEnd), ms(start, *connected));
      static bool once = false;
      if (!once) std::printf("%s\n", rig->diagnostics().c_str());
      once = true;
    }
    const double total = ms(start, *connected);
    const double precheck = ms(start, *handedOver);
    const double manager = ms(*ping, *connectSent);
    const double service = ms(*applyCall, *applyAnswer);
    // The probe may start on the service's "connected" event before the answer arrives.
    const double probe = std::max(0.0, ms(std::max(*probeStart, *applyAnswer), *probeEnd));
    state.SetIterationTime(total / 1000.0);
    phases["total"].push_back(total);
    phases["prechecks"].push_back(precheck);
    phases["manager"].push_back(manager);
    // Of that, the manager's own handling of the stream (the peer learning the key).
    phases["manager_handler"].push_back(ms(*streamArrived, *connectSent));
    phases["service"].push_back(service);
    // Of that, from the service program's start to the answer.
    phases["service_after_spawn"].push_back(ms(*spawned, *applyAnswer));
    const auto marks = rig->serviceSocketMarks();
    if (!marks.empty() && marks.back().listening && marks.back().reached) {
      phases["service_listen"].push_back(ms(*spawned, *marks.back().listening));
      phases["service_start_wait"].push_back(ms(*spawned, *marks.back().reached));
    }
    phases["probe"].push_back(probe);
    phases["client"].push_back(total - precheck - manager - service - probe);

    const SteadyTime stopAt = std::chrono::steady_clock::now();
    if (rig->userDisconnect() != std::optional<bool>(true) ||
        !rig->waitFor([] { return rig->display() == VpnDisplayState::disconnected; })) {
      state.SkipWithError(("disconnect failed\n" + rig->diagnostics()).c_str());
      break;
    }
    phases["disconnect"].push_back(ms(stopAt, *shownAfter(*rig, VpnDisplayState::disconnected, stopAt)));
    if (rig->waitServiceExit() != std::optional<int>(0)) {
      state.SkipWithError(("the service did not end with 0\n" + rig->diagnostics()).c_str());
      break;
    }
  }
  for (const auto& [name, values] : phases) state.counters[name + "_ms"] = median(values);
  const double total = median(phases["total"]);
  if (total > 0) state.counters["client_share_pct"] = 100.0 * median(phases["client"]) / total;
  std::printf("%s, medians of %zu (load %s):\n", ssh ? "SSH" : "WireGuard", phases["total"].size(),
              loadAverage().c_str());
  for (const auto& [name, values] : phases) std::printf("  %-20s %8.1f ms\n", name.c_str(), median(values));
  rig.reset();
}
BENCHMARK(BM_UserConnectToConnected)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime()
    ->Arg(0)
    ->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::printf("app_connect_phases_bench: skipped, needs root (network namespaces, TUN)\n");
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.reset();
  return 0;
}
