/*
 * Measures a burst of set calls on an open store, and the opening of a store up to its first
 * value. The burst case fills a store, lets its file catch up, times the set calls alone and
 * finally compares the closed store's file with its contents. The opening case writes
 * app_store.json itself, in the directory it then passes to open. The QCoreApplication in main
 * comes first because the waits run an event loop.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "app/shared/common/storage/key_value_store.h"

namespace {

// A store shaped like the application's: a few hundred keys of mixed kinds.
QJsonObject sampleContents(int keys) {
  QJsonObject contents;
  for (int i = 0; i < keys; ++i) {
    const QString key = QStringLiteral("key_%1").arg(i);
    switch (i % 4) {
      case 0:
        contents.insert(key, QStringLiteral("value of key %1 with some text").arg(i));
        break;
      case 1:
        contents.insert(key, i % 3 == 0);
        break;
      case 2:
        contents.insert(key, qint64(1'765'000'000'000) + i);
        break;
      default:
        contents.insert(key, QJsonObject{{"net/node", "Tokyo"}, {"n", i}});
        break;
    }
  }
  return contents;
}

// 1,000 set calls in one turn of the event loop, then the wait for the file.
void BM_SetBurst(benchmark::State& state) {
  QTemporaryDir dir;
  auto store = app::KeyValueStore::open(dir.path());
  const QJsonObject base = sampleContents(100);
  for (auto it = base.begin(); it != base.end(); ++it) {
    store->set(it.key(), it.value());
  }
  // Lets the writes of the initial keys finish, so they are not counted in the first burst.
  QCoro::waitFor(store->fileReached());

  constexpr int kBurst = 1000;
  std::uint64_t writes = 0;
  std::uint64_t bursts = 0;
  int round = 0;
  for (auto _ : state) {
    const auto before = store->fileWrites();
    // Steps by two because each pass makes two set calls: 500 passes give the 1000 of kBurst.
    for (int i = 0; i < kBurst; i += 2) {
      store->set(QStringLiteral("selected_server_name"), QStringLiteral("node %1-%2").arg(round).arg(i));
      store->set(QStringLiteral("counter"), i);
    }
    // Only the set calls are timed; waiting for the file and counting its writes are not.
    state.PauseTiming();
    QCoro::waitFor(store->fileReached());
    writes += store->fileWrites() - before;
    ++bursts;
    ++round;
    state.ResumeTiming();
  }
  store->close();

  QFile file(dir.filePath("app_store.json"));
  file.open(QIODevice::ReadOnly);
  const QJsonObject onFile = QJsonDocument::fromJson(file.readAll()).object();
  if (onFile != store->contents()) {
    state.SkipWithError("the file differs from the last state");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["writes_per_burst"] = double(writes) / double(bursts);
}
BENCHMARK(BM_SetBurst)->Unit(benchmark::kMicrosecond);

// Opening a store file of 500 keys until the first value is read.
void BM_OpenAndFirstRead(benchmark::State& state) {
  QTemporaryDir dir;
  {
    QFile file(dir.filePath("app_store.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(sampleContents(500)).toJson(QJsonDocument::Compact));
  }
  for (auto _ : state) {
    auto store = app::KeyValueStore::open(dir.path());
    // 256 is divisible by 4, so sampleContents stored a string under this key.
    benchmark::DoNotOptimize(store->text(QStringLiteral("key_256")));
    state.PauseTiming();
    // Destroys the store outside the timing, so the next iteration opens the file anew.
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndFirstRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
