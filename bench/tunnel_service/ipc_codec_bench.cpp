// Encode and decode of a typical WireGuard "applyConfig" request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tunnel_service/ipc/frame.h"
#include "tunnel_service/ipc/message.h"

namespace {

// The three benchmarks here build on this one message, so their figures describe the same content.
// Numbers such as the port are added as text, like the other fields; only the blob holds raw
// bytes.
tunnelsvc::Message applyConfigRequest() {
  tunnelsvc::Message m;
  m.type = "applyConfig";
  m.addField("generation", "42");
  m.addField("provider", "wireguard");
  m.addField("peerPublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  m.addField("endpointIp", "203.0.113.17");
  m.addField("endpointPort", "51820");
  m.addField("allowedIps", "10.8.0.0/16,10.20.0.0/16,172.16.5.0/24,192.168.77.0/24");
  m.addField("clientAddress", "10.8.3.21/32");
  m.addField("serviceVirtualIp", "10.8.0.1");
  m.addField("dnsServers", "10.8.0.53,10.8.0.54");
  m.addField("managerIps", "198.51.100.10,198.51.100.11");
  m.addField("mtu", "1280");
  m.addField("tableOff", "0");
  m.addField("persistentKeepalive", "15");
  // A fixed 32-byte filler keeps the payload the same size from run to run.
  m.blob.assign(32, 0x5A);
  return m;
}

// The message is built once, outside the loop, so the timing covers encode() and the buffer it
// returns, not the addField calls.
void BM_ApplyConfigEncode(benchmark::State& state) {
  const tunnelsvc::Message m = applyConfigRequest();
  for (auto _ : state) {
    std::vector<std::uint8_t> payload = m.encode();
    benchmark::DoNotOptimize(payload.data());
  }
  // Encoding once more, after the timed loop, gives the payload size: 1000 iterations of a
  // 400-byte payload would count as 400000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.encode().size()));
}
BENCHMARK(BM_ApplyConfigEncode);

void BM_ApplyConfigDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> payload = applyConfigRequest().encode();
  // One Message is the target of each decode here, whereas the round trip below makes a fresh one
  // per request.
  tunnelsvc::Message m;
  for (auto _ : state) {
    const bool ok = tunnelsvc::Message::decode(payload, m);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(m.fields.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_ApplyConfigDecode);

// What the pipe does per request: frame it, split it off the stream, decode,
// read the fields the configuration parser reads.
void BM_ApplyConfigRoundTrip(benchmark::State& state) {
  const tunnelsvc::Message request = applyConfigRequest();
  for (auto _ : state) {
    const auto frame = tunnelsvc::encodeFrame(request);
    const tunnelsvc::FrameSplit split = tunnelsvc::splitFrame(*frame);
    tunnelsvc::Message decoded;
    tunnelsvc::Message::decode(split.payload, decoded);
    // Adding the numbers up gives the optimizer a single value that depends on each read. With
    // this request it is 42 + 51820 + 1280 + 15 = 53157.
    int64_t sum = decoded.intField("generation", -1) + decoded.intField("endpointPort", 0) +
                  decoded.intField("mtu", 0) + decoded.intField("persistentKeepalive", 15);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(decoded.stringField("allowedIps"));
  }
}
BENCHMARK(BM_ApplyConfigRoundTrip);

}  // namespace

BENCHMARK_MAIN();
