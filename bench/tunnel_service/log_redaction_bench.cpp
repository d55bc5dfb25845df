// Redaction of service log lines.
#include <benchmark/benchmark.h>

#include <string>

#include "tunnel_service/logging/log_redactor.h"

namespace {

// About 200 bytes, in the shape of the orchestrator's busiest lines.
const std::string kTypicalLine =
    "orchestrator: apply gen=42 provider=wireguard endpoint=203.0.113.17:51820 "
    "peer(AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=) allowed=10.8.0.0/16,10.20.0.0/16 "
    "mtu=1280 dns 10.8.0.53 ok, took 17 ms of 30";

// About 200 bytes with nothing to hide: every pass scans and copies.
const std::string kPlainLine =
    "orchestrator: worker picked task applyConfig after waiting in the queue; state stays "
    "connecting while the engine brings the adapter up and the network settings are applied "
    "in order, then connected";

// The line carries an endpoint, a key and address ranges, so this measures redaction with
// candidates to examine; the plain line below gives the figure to compare it with.
void BM_RedactTypicalLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = tunnelsvc::LogRedactor::redact(kTypicalLine);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts input bytes, not output bytes, so it does not shift if redaction changes the
  // length of the line.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTypicalLine.size()));
  state.counters["bytes"] = static_cast<double>(kTypicalLine.size());
}
BENCHMARK(BM_RedactTypicalLine);

// Both lines are of similar length, so a gap between the two results comes mainly from their
// content rather than their size.
void BM_RedactPlainLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = tunnelsvc::LogRedactor::redact(kPlainLine);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlainLine.size()));
  state.counters["bytes"] = static_cast<double>(kPlainLine.size());
}
BENCHMARK(BM_RedactPlainLine);

}  // namespace

BENCHMARK_MAIN();
