// Allowed IPs at scale: many proxy ranges, many excludes in one /8, and the
// whole space against half of it. Peak memory is reported as "peak_rss_kb"
// (process-wide; run one benchmark per process for a per-case figure).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <random>

#include "app/shared/modules/connection/allowed_ips/calculate_allowed_ips.h"
#include "app/shared/modules/connection/allowed_ips/util_calculate_allowed_ips.h"

namespace {

using namespace connection;

// Excludes here are addresses, so nothing waits and the task finishes at once.
template <typename T>
T finish(kit::Task<T> task) {
  std::optional<T> out;
  auto capture = [](kit::Task<T> t, std::optional<T>* o) -> kit::Task<> { o->emplace(co_await t); }(std::move(task), &out);
  return *out;
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string manyRanges(int count) {
  std::mt19937 random(7);
  std::string text;
  std::vector<std::string> written;
  for (int i = 0; i < count; ++i) {
    std::string entry;
    if (!written.empty() && i % 50 == 0) {
      entry = written[random() % written.size()];  // repeated
    } else {
      const int prefix = std::uniform_int_distribution<int>(12, 28)(random);
      const auto address = static_cast<uint32_t>(random());  // anywhere; the wide ones hold some narrow ones
      entry = IPNetwork{IPAddress{address}, prefix}.aligned().toString();
    }
    written.push_back(entry);
    if (!text.empty()) text += ',';
    text += entry;
  }
  return text;
}

void BM_CalculateAllowedIPs50kRanges(benchmark::State& state) {
  AllowedIpsInputs in;
  in.routedNetwork = manyRanges(50000);
  // Manager and endpoint inside two of the ranges.
  const auto first = *IPNetwork::fromCIDR(in.routedNetwork.substr(0, in.routedNetwork.find(',')));
  in.managerAddress = IPAddress{first.first() + 1}.toString() + ":7926";
  const auto lastText = in.routedNetwork.substr(in.routedNetwork.rfind(',') + 1);
  in.serverAddress = IPAddress{IPNetwork::fromCIDR(lastText)->first() + 3}.toString() + ":51820";
  in.serviceVirtualIP = "100.64.0.1";
  in.clientVirtualIP = "100.64.3.4";
  size_t size = 0;
  for (auto _ : state) {
    auto result = finish(calculateAllowedIPs(in, nullptr, {}));
    size = result.actualAllowedIPs.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["allowed_ips_chars"] = static_cast<double>(size);
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_CalculateAllowedIPs50kRanges)->Unit(benchmark::kMillisecond);

void BM_TenThousandExcludesInOneSlash8(benchmark::State& state) {
  std::mt19937 random(11);
  std::vector<std::string> excludes;
  for (int i = 0; i < 10000; ++i) excludes.push_back(IPAddress{static_cast<uint32_t>((10u << 24) | (random() & 0x00ffffffu))}.toString());
  size_t pieces = 0;
  for (auto _ : state) {
    auto result = finish(utilCalculateAllowedIPs("10.0.0.0/8", excludes, nullptr, {}));
    pieces = result.networks.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_TenThousandExcludesInOneSlash8)->Unit(benchmark::kMillisecond);

void BM_WholeSpaceAgainstLowerHalf(benchmark::State& state) {
  for (auto _ : state) {
    auto result = finish(utilCalculateAllowedIPs("0.0.0.0/0", {"0.0.0.0/1"}, nullptr, {}));
    benchmark::DoNotOptimize(result);
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_WholeSpaceAgainstLowerHalf)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
