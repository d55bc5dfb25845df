// Joining the test manager on loopback: cold (TLS detection), warm (TLS choice
// cached), against a bare channel's first successful Ping to the same server.

#include "app/kit/future.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

using namespace orbelan::net;
using testmanager::TestManager;

// Times a client's join to a TLS test manager with an empty or a filled endpoint store, and a bare
// channel's first Ping for comparison. Both joins go through runJoin, which builds a new client in
// each iteration but keeps one store across them. The join is a coroutine that needs the Qt loop,
// so the thread pumps events until a flag is set, while the Ping simply blocks. One lazily started
// manager serves all the benchmarks.
class LoopbackResolver : public Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Writes the result before the flag, so a caller that sees done may read out. Both pointers must
// stay valid until then.
kit::Task<void> joinInto(GrpcClient* client, std::string address, GrpcInitErrorType* out, bool* done) {
  auto join = client->initializeGrpcFromAddress(std::move(address), false);
  *out = co_await join;
  *done = true;
}

TestManager& manager() {
  static TestManager* instance = [] {
    testmanager::Options options;
    options.transport = testmanager::Transport::tls;
    auto* m = new TestManager(options);
    m->start();
    return m;
  }();
  return *instance;
}

void runJoin(benchmark::State& state, bool warm) {
  auto store = std::make_shared<MemoryEndpointStore>();
  for (auto _ : state) {
    state.PauseTiming();
    // The store outlives the iteration, so its entry is put into the wanted state again before
    // each join.
    if (!warm) {
      store->useTls.clear();
    } else {
      // The key is the host alone, without the port.
      store->useTls["127.0.0.1"] = true;
    }
    GrpcClientServices services;
    services.channels = std::make_shared<GrpcChannelFactory>(TestManager::rootCertificates());
    services.resolver = std::make_shared<LoopbackResolver>();
    services.store = store;
    auto client = std::make_unique<GrpcClient>(std::move(services));
    state.ResumeTiming();
    GrpcInitErrorType result = GrpcInitErrorType::connectionError;
    bool done = false;
    // The task is held in a variable because its coroutine must live until done is set.
    auto task = joinInto(client.get(), manager().address(), &result, &done);
    while (!done) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // blocks until the answer is posted
    }
    if (result != GrpcInitErrorType::success) {
      state.SkipWithError("join failed");
      return;
    }
  }
}

void BM_JoinCold(benchmark::State& state) { runJoin(state, false); }
void BM_JoinWarm(benchmark::State& state) { runJoin(state, true); }

void BM_BareChannelFirstPing(benchmark::State& state) {
  namespace pb = manager::v25::client;
  for (auto _ : state) {
    grpc::ChannelArguments args;
    // Without a pool of its own, a channel could reuse an earlier iteration's connection and skip
    // the handshake.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = manager().channel(testmanager::ClientSecurity::tlsByAddress, 0, args);
    auto stub = pb::YarvClient::NewStub(channel);
    grpc::ClientContext context;
    // Bounds the blocking Ping at five seconds.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::Empty request, response;
    if (!stub->Ping(&context, request, &response).ok()) {
      state.SkipWithError("ping failed");
      return;
    }
  }
}

BENCHMARK(BM_BareChannelFirstPing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinCold)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
