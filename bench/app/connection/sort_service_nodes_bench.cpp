// Sorting 2,000 nodes with simplified, traditional and Latin names, keys not
// cached anywhere beforehand: each iteration computes every key once.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "app/shared/modules/connection/display/virtual_network_sorter.h"

namespace {

std::vector<connection::ServiceNodeInfo> makeNodes(int count) {
  static const std::array<const char*, 9> simplified{"北京", "上海", "广州", "深圳", "香港", "东京", "首尔", "新加坡", "长沙"};
  static const std::array<const char*, 6> traditional{"臺北", "東京", "廣州", "紐約", "倫敦", "釜山"};
  static const std::array<const char*, 6> latin{"Tokyo", "Frankfurt", "Singapore", "Los Angeles", "Amsterdam", "Dallas"};
  std::vector<connection::ServiceNodeInfo> nodes;
  nodes.reserve(count);
  for (int i = 0; i < count; ++i) {
    connection::ServiceNodeInfo node;
    // The registered count of 2000 shares no factor with 7919, so the ids are a permutation
    // without repeats: i = 1 gives node-01919 and i = 2 gives node-01838. The input therefore does
    // not arrive in id order. A count of 0 skips the loop, so the modulo never divides by zero.
    node.set_id(fmt::format("node-{:05}", (i * 7919) % count));
    std::string base;
    switch (i % 3) {
      case 0: base = simplified[i % simplified.size()]; break;
      case 1: base = traditional[i % traditional.size()]; break;
      default: base = latin[i % latin.size()]; break;
    }
    node.set_name(fmt::format("{} {:03}", base, (i * 31) % 997));
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void BM_SortServiceNodes(benchmark::State& state) {
  // Built once, before timing starts. The list is const, so each iteration sorts the same input
  // order and not the result of the previous one.
  const auto nodes = makeNodes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto sorted = connection::VirtualNetworkSorter::sortServiceNodes(nodes);
    benchmark::DoNotOptimize(sorted.data());
  }
  // Counts nodes and not sort calls, so the rate reads as nodes per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortServiceNodes)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
