// Uploading a 5 MiB screenshot through GrpcFeedbackRepository to the test manager on
// loopback: MB/s, and the client's peak resident memory above its level before the
// upload. The file is read once (5 MiB) and streamed in 256 KiB chunks, so the
// extra memory should stay near one copy of the file.
//
// The manager runs in a forked child (started before any thread exists), so the
// peak is the client's alone; /proc/self/clear_refs resets the peak before each run.

#include "app/kit/future.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/test_manager/test_manager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace pb = manager::v25::client;
constexpr qsizetype kFileSize = 5 * 1024 * 1024;

std::string managerAddress;  // set by main

class NoLookups : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

template <typename T>
T await(kit::Task<T> task) {
  std::optional<T> out;
  auto runner = into(std::move(task), &out);
  while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::move(*out);
}

// kB from /proc/self/status.
long statusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Returns freed memory to the system and resets the peak, so that the next peak
// shows only what the upload itself adds.
void resetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Client {
  Client() {
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    app::UserLoginStorage::setAccessToken(QStringLiteral("bench-token"));
    orbelan::net::GrpcClientServices services;
    services.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookups>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    grpc = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    joined = await(grpc->initializeGrpcFromAddress(managerAddress, false)) == orbelan::net::GrpcInitErrorType::success;
    repository = std::make_unique<app::GrpcFeedbackRepository>(*grpc);
  }

  QTemporaryDir dir;
  std::unique_ptr<orbelan::net::GrpcClient> grpc;
  std::unique_ptr<app::GrpcFeedbackRepository> repository;
  bool joined = false;
};

Client& client() {
  static Client* instance = new Client();
  return *instance;
}

QString screenshotPath() {
  static QTemporaryDir* dir = new QTemporaryDir();
  static QString path = [] {
    const QString p = dir->filePath(QStringLiteral("screenshot.png"));
    QFile file(p);
    file.open(QIODevice::WriteOnly);
    QByteArray bytes(kFileSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kFileSize; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
    file.write(bytes);
    return p;
  }();
  return path;
}

void reportPeak(benchmark::State& state, long peakExtraKb) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  state.counters["peak_extra_MiB"] = static_cast<double>(peakExtraKb) / 1024.0;
}

// The screen's path: read the file, then stream it.
void BM_UploadScreenshot5MiB(benchmark::State& state) {
  Client& c = client();
  if (!c.joined) {
    state.SkipWithError("join failed");
    return;
  }
  const QString path = screenshotPath();
  long peakExtraKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = statusKb("VmRSS");
    state.ResumeTiming();
    auto result = await(c.repository->uploadImage(path));
    state.PauseTiming();
    peakExtraKb = std::max(peakExtraKb, statusKb("VmHWM") - before);
    state.ResumeTiming();
    if (!result.ok()) {
      state.SkipWithError(app::failureText(result.failure()).toStdString().c_str());
      return;
    }
  }
  reportPeak(state, peakExtraKb);
}

// Bytes already in memory: what the streaming itself adds.
void BM_UploadBytes5MiB(benchmark::State& state) {
  Client& c = client();
  if (!c.joined) {
    state.SkipWithError("join failed");
    return;
  }
  QByteArray bytes(kFileSize, 'b');
  long peakExtraKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const long before = statusKb("VmRSS");
    state.ResumeTiming();
    auto result = await(c.repository->uploadFile(bytes, QStringLiteral("bytes.bin")));
    state.PauseTiming();
    peakExtraKb = std::max(peakExtraKb, statusKb("VmHWM") - before);
    state.ResumeTiming();
    if (!result.ok()) {
      state.SkipWithError(app::failureText(result.failure()).toStdString().c_str());
      return;
    }
  }
  reportPeak(state, peakExtraKb);
}

BENCHMARK(BM_UploadScreenshot5MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_UploadBytes5MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The child: a manager that answers every upload and forgets its recordings.
[[noreturn]] void serveManager(int portPipe) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  testmanager::TestManager manager;
  manager.on("UploadFile").reply([] {
    pb::File::Id id;
    id.set_id("bench-file");
    return testmanager::Reply::answer(id);
  }());
  std::string error;
  const std::string address = manager.start(&error) ? manager.address() : std::string();
  (void)!write(portPipe, address.c_str(), address.size() + 1);
  close(portPipe);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    manager.clearCalls();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;  // never signal -1 (every process) at the end
  if (child == 0) {
    close(fds[0]);
    serveManager(fds[1]);
  }
  close(fds[1]);
  char buffer[128] = {};
  size_t got = 0;
  while (got < sizeof(buffer) - 1) {
    const ssize_t n = read(fds[0], buffer + got, sizeof(buffer) - 1 - got);
    if (n <= 0 || buffer[got + n - 1] == '\0') {
      got += n > 0 ? static_cast<size_t>(n) : 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  managerAddress = buffer;
  if (managerAddress.empty()) return 1;

  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
