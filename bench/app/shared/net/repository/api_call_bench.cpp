// The call layer's cost against the test manager on loopback: one UserGet through
// apiCall against the same RPC through the bare callback call (both answered on
// the Qt loop), per-call median and p99; and a burst of 500 calls whose access
// token has expired (one refresh, every call completes), wall time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/connection_error_interceptor.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/repository/base_repository.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/test_manager/test_manager.h"

namespace {

namespace pb = manager::v25::client;
using namespace std::chrono_literals;

// Compares a UserGet made through the repository's apiCall with the same RPC made directly, and
// times a burst of calls with expired tokens and the logging of one success. A single lazily built
// World holds the manager, the joined client, the interceptors and the repository, and the
// benchmarks share it. Calls are coroutines completed on the Qt loop: into() stores each result in
// an optional, and pump() runs the loop until the awaited optionals are filled.
class LoopbackResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Turns a task's result into a filled optional, which doubles as the completion flag. The optional
// must outlive the returned task, since it is written through a plain pointer.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

// Tests the condition before each wait, so work already finished returns at once. Waiting blocks
// until an event arrives instead of spinning, so whatever fulfils the condition has to wake this
// thread's loop.
void pump(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct World {
  QTemporaryDir dir;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::unique_ptr<app::BaseRepository> repository;
  std::shared_ptr<app::TokenRefreshInterceptor> refresh;

  World() {
    // Storage is opened first because signIn() writes the tokens through it at the end of this
    // constructor.
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    manager->start();
    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<LoopbackResolver>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    std::optional<orbelan::net::GrpcInitErrorType> joined;
    auto joining = into(client->initializeGrpcFromAddress(manager->address(), false), &joined);
    pump([&] { return joined.has_value(); });
    // Kept as a member besides being passed to the repository, so that signIn() can reset the same
    // interceptor the calls go through.
    refresh = std::make_shared<app::TokenRefreshInterceptor>(*client);
    repository = std::make_unique<app::BaseRepository>(*client, refresh,
                                                       std::make_shared<app::ConnectionErrorInterceptor>(*client));
    signIn();
  }
  // Issues and stores a new token pair, then resets the refresh interceptor. It needs the manager
  // and the interceptor, so the constructor calls it last.
  void signIn() {
    auto pair = manager->sessions().issue("bench");
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    app::UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
    refresh->reset();
  }
};

// The instance is never deleted, so its destructor does not run after main's application object is
// gone.
World& world() {
  static World* instance = new World();
  return *instance;
}

// Uses the same method, request and options as apiUserGet() but bypasses the repository, so the
// difference between the two is the call layer.
kit::Task<app::UnaryOutcome<pb::User_Info>> bareUserGet() {
  return app::callUnary(world().client->stub(), &app::YarvAsync::UserGet, pb::Empty(),
                        app::BaseRepository::timeOuteOptions());
}

kit::Task<app::ApiResult<pb::User_Info>> apiUserGet() {
  return world().repository->apiCall(
      app::unaryCall(&app::YarvAsync::UserGet, pb::Empty(), [] { return app::BaseRepository::timeOuteOptions(); }),
      QStringLiteral("userGet"));
}

// Sorts the caller's vector in place and sets no counters when it is empty. With 2000 samples the
// median is index 1000 and the p99 index 1980, which leaves 19 larger values.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Reduces the outcome to a bool, so timeCalls() can drive this and apiOnce() through one function
// pointer type.
kit::Task<bool> bareOnce() {
  auto call = bareUserGet();
  auto outcome = co_await call;
  co_return outcome.ok();
}

kit::Task<bool> apiOnce() {
  auto call = apiUserGet();
  auto result = co_await call;
  co_return result.isSuccess;
}

void timeCalls(benchmark::State& state, kit::Task<bool> (*call)()) {
  // Builds the world before the loop, which keeps storage, join and sign-in out of the timing.
  world();
  std::vector<double> micros;
  // Reserves room for the samples up front, so the vector does not grow between calls.
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    std::optional<bool> ok;
    // The runner must stay in scope until ok is filled, because it holds the running coroutine.
    auto runner = into(call(), &ok);
    pump([&] { return ok.has_value(); });
    // Nanoseconds to microseconds: 85,000 ns is recorded as 85.0.
    micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    if (!*ok) {
      state.SkipWithError("call failed");
      return;
    }
  }
  reportPercentiles(state, micros);
}

void BM_BareCallbackCall(benchmark::State& state) { timeCalls(state, &bareOnce); }

void BM_ApiCall(benchmark::State& state) { timeCalls(state, &apiOnce); }

void BM_ExpiredTokenBurst500(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // A new pair is issued before access tokens are expired, so each round starts with an expired
    // access token and a newly issued refresh token.
    w.signIn();
    w.manager->sessions().expireAllAccess();
    // The manager's count runs on across rounds, so only the difference belongs to this one: 3
    // before and 4 after gives 1.
    const int refreshesBefore = w.manager->sessions().refreshCount();
    state.ResumeTiming();
    // Sized once and never resized, because the runners keep pointers to its slots. Declared
    // before the runners, it is also destroyed after them.
    std::vector<std::optional<app::ApiResult<pb::User_Info>>> results(500);
    std::vector<kit::Task<void>> runners;
    runners.reserve(results.size());
    // All 500 calls are created before the loop is pumped, so they are pending together.
    for (auto& slot : results) runners.push_back(into(apiUserGet(), &slot));
    pump([&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); });
    state.PauseTiming();
    // Failed calls do not stop the benchmark; they lower this count below 500. Reading through r
    // is valid because the pump waited for each slot.
    const int ok = static_cast<int>(std::count_if(results.begin(), results.end(), [](const auto& r) { return r->isSuccess; }));
    state.counters["succeeded"] = ok;
    state.counters["refreshes"] = w.manager->sessions().refreshCount() - refreshesBefore;
    state.ResumeTiming();
  }
}

// What the two log lines of a successful call cost on the loop thread.
void BM_SuccessLogLines(benchmark::State& state) {
  world();
  pb::User_Info info;
  for (auto _ : state) {
    app::logUtil().log(QStringLiteral("🔄 API call attempt %1: %2").arg(1).arg(QStringLiteral("userGet")));
    app::GrpcApiLog entry;
    entry.method = QStringLiteral("userGet");
    entry.statusCode = 0;
    entry.statusMessage = QStringLiteral("OK");
    // The entry holds only a pointer, so info is declared outside the loop and outlives it.
    entry.response = &info;
    entry.attemptCount = 1;
    app::apiLogger().log(entry);
  }
}

BENCHMARK(BM_SuccessLogLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCallbackCall)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_ApiCall)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_ExpiredTokenBurst500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before a benchmark pumps the event loop.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
