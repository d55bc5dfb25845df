// A method call with a 1 KB argument map: encode and decode alone, and the whole round
// trip through the messenger and both event-loop hops (goal: under 20 us median).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <optional>

#include "ui_engine/channels/method_channel.h"
#include "ui_engine/codec/method_codec.h"
#include "ui_engine/codec/standard_codec.h"

using namespace uiengine;

namespace {

// Shaped like a tunnel start: texts, numbers, a key blob and a nested list of maps.
Value oneKilobyteMap() {
  // Eight entries, each a map with a text and a list of two texts, make the codec go several
  // levels deep: map, list, map, list.
  ValueList routes;
  for (int i = 0; i < 8; ++i) {
    routes.push_back(ValueMap{{"domain", "node-" + std::to_string(i) + ".example.internal"},
                              {"nameServer", ValueList{Value("10.0.0.53"), Value("10.0.1.53")}}});
  }
  // The integer widths are spelled out so that a 64-bit and a 32-bit value both occur, next to a
  // double, a byte blob and plain texts.
  ValueMap map{{"endpoint", "203.0.113.17:51820"},
               {"clientVirtualIp", "100.64.12.34/32"},
               {"generation", std::int64_t{42}},
               {"hostKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPl3nQ6h0c8mB7e0f0cGv3n2qQk9s5l0yJmGmV0x8yZ1"},
               {"serviceVirtualIp", "100.64.0.1"},
               {"proxyCidrs", "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"},
               {"dnsServers", "10.0.0.53,10.0.1.53"},
               {"managerIps", "198.51.100.10,198.51.100.11"},
               {"mtu", std::int32_t{1280}},
               {"keepAlive", 15.0},
               {"clientPrivateKey", Bytes(44, 0x41)},
               {"configurations", std::move(routes)}};
  return map;
}

// Needs no messenger or event loop: the bytes just encoded are decoded again at once, and the size
// of the last message is reported as a counter.
void BM_CodecEncodeDecode1KMap(benchmark::State& state) {
  const MethodCall call{"sshStart", oneKilobyteMap()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = encodeMethodCall(call);
    bytes = encoded.size();
    auto decoded = decodeMethodCall(encoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CodecEncodeDecode1KMap)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_MethodChannelRoundTrip1KMap(benchmark::State& state) {
  int argc = 1;
  char name[] = "ui_engine_channel_bench";
  char* argv[] = {name, nullptr};
  // Qt allows one application object at a time and keeps references to argc and argv. As locals
  // declared before it they outlive it, and it is gone before the benchmark function is called
  // again.
  QCoreApplication app(argc, argv);
  BinaryMessenger runner;
  BinaryMessenger application;
  BinaryMessenger::link(runner, application);
  // The reply is a single bool, so the large map travels one way only. The bool tells whether the
  // arguments arrived as a map.
  MethodChannel(runner, "wgcontrol").setMethodCallHandler([](MethodCall call, MethodReply reply) {
    reply.success(Value(call.arguments.map() != nullptr));
  });
  const MethodChannel channel(application, "wgcontrol");
  const Value arguments = oneKilobyteMap();

  for (auto _ : state) {
    // The callback writes to this local by reference, so the iteration must not end before the
    // reply has come; the loop below sees to that.
    std::optional<MethodResult> result;
    channel.invokeMethod("sshStart", arguments, [&](MethodResult r) { result = std::move(r); });
    // sendPostedEvents delivers what is queued and returns without sleeping, so this spins until
    // the reply lands, however many hops that takes.
    while (!result) {
      QCoreApplication::sendPostedEvents();
    }
    benchmark::DoNotOptimize(result);
  }
}
// Ten repetitions are reported only as aggregates, among them the median that the goal is stated
// in.
BENCHMARK(BM_MethodChannelRoundTrip1KMap)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
