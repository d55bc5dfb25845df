// The remote screenshot preview over 50 screenshots of a thread on the test manager
// (1 MiB PNGs, 30 KB thumbnails) on loopback: time from opening to all thumbnails
// painted, to the first full picture, and to the whole queue, beside 50 bare
// DownloadFile calls in the same run; and the client's peak resident memory above
// its level before opening, beside the bytes fetched.
//
// The manager runs in a forked child (started before any thread exists), so the
// memory figure is the client's alone.

#include "app/kit/future.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"
#include "app/shared/modules/feedback/feedback_preview_parts.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/test_manager/test_manager.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QRandomGenerator>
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
constexpr int kShots = 50;

// Empty means that the manager did not start. It has to be set before the first call of client(),
// which connects to it.
std::string managerAddress;  // set by main

// Answers each lookup with no addresses, so the client asks no real name server.
class NoLookups : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Awaits the task and stores its value in `out`, which must outlive the coroutine; await() keeps
// it on its own stack until it is filled.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

// Runs a task to its end from ordinary code by turning the event loop until the value is there.
// `runner` holds the coroutine meanwhile.
template <typename T>
T await(kit::Task<T> task) {
  std::optional<T> out;
  auto runner = into(std::move(task), &out);
  while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::move(*out);
}

// Reads one figure from the kernel's status text, in kB: for "VmRSS:   51200 kB" the key and colon
// are cut off, and stol skips the blanks and stops at the unit. Gives -1 when no line has the key.
long statusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Freed heap goes back to the system first; writing 5 to clear_refs then lowers the recorded peak
// (VmHWM) to the memory resident at that moment. In the other order the peak would still include
// the freed heap.
void resetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A square PNG of noise, `side` pixels wide (noise does not compress).
QByteArray noisePng(int side) {
  QImage image(side, side, QImage::Format_RGB32);
  // A fixed seed gives the same picture, and so the same size, in every run.
  QRandomGenerator random(7);
  for (int y = 0; y < side; ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < side; ++x) line[x] = random.generate() | 0xFF000000u;
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 0);
  return out;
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
    // A failed join is only recorded here; each benchmark checks it and skips with an error.
    joined = await(grpc->initializeGrpcFromAddress(managerAddress, false)) == orbelan::net::GrpcInitErrorType::success;
    repository = std::make_shared<app::GrpcFeedbackRepository>(*grpc);
  }
  QTemporaryDir dir;
  std::unique_ptr<orbelan::net::GrpcClient> grpc;
  std::shared_ptr<app::GrpcFeedbackRepository> repository;
  bool joined = false;
};

// Built on first use, which is inside a benchmark and so after QApplication exists. It is never
// deleted, so both benchmarks share one connection.
Client& client() {
  static Client* instance = new Client();
  return *instance;
}

// The ids match those that BM_BareDownloads50 asks for, "shot-0" to "shot-49".
std::vector<pb::File::Summary> files() {
  std::vector<pb::File::Summary> list;
  for (int i = 0; i < kShots; ++i) {
    pb::File::Summary file;
    file.set_id("shot-" + std::to_string(i));
    file.set_name("shot.png");
    file.set_exists(true);
    list.push_back(file);
  }
  return list;
}

// Fetches the full pictures strictly one after another, with no thumbnails and no painting, as the
// measure for the preview's queue time.
void BM_BareDownloads50(benchmark::State& state) {
  Client& c = client();
  if (!c.joined) {
    state.SkipWithError("join failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kShots; ++i) {
      auto result = await(c.repository->downloadFile(false, QString("shot-%1").arg(i), "fb-bench"));
      if (!result.ok()) {
        state.SkipWithError("download failed");
        return;
      }
    }
  }
}

void BM_RemotePreview50(benchmark::State& state) {
  Client& c = client();
  if (!c.joined) {
    state.SkipWithError("join failed");
    return;
  }
  double thumbsMs = 0, firstMs = 0, queueMs = 0;
  long peakExtraKb = 0;
  qint64 fetched = 0;
  for (auto _ : state) {
    // Resetting the peak and reading the status file stay out of the benchmark's own time.
    state.PauseTiming();
    resetPeak();
    const long before = statusKb("VmRSS");
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    auto repo = c.repository;
    auto* dialog = new app::FeedbackImagePreviewDialog(app::FeedbackImagePreviewDialog::remote(
        true, [repo](QString id, bool compressed) { return repo->downloadFile(compressed, id, "fb-bench"); },
        files()));
    dialog->resize(1000, 760);
    dialog->show();
    bool thumbs = false, first = false;
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      if (!thumbs) {
        bool all = true;
        // Stops at the first thumbnail without a result, so a pass costs little while they are
        // still arriving.
        for (int i = 0; i < kShots && all; ++i) all = dialog->thumbnailResult(i).has_value();
        if (all) {
          dialog->repaint();  // painted, not only fetched
          thumbsMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
          thumbs = true;
        }
      }
      // Checked apart from the thumbnails, since the first picture may be there before the last of
      // them.
      if (!first && dialog->imageResult(0)) {
        dialog->repaint();
        firstMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        first = true;
      }
      // Both are needed: the last picture has its result and nothing is waiting in the queue.
      if (dialog->imageResult(kShots - 1) && dialog->imageQueue().empty()) break;
    }
    queueMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    // Peak minus the level before opening, and the largest such difference of the iterations. The
    // times and the fetched bytes are overwritten each time, so those counters show the last
    // iteration.
    peakExtraKb = std::max(peakExtraKb, statusKb("VmHWM") - before);
    fetched = 0;
    for (int i = 0; i < kShots; ++i) {
      // A result without bytes counts as 0.
      fetched += dialog->imageResult(i)->bytes ? dialog->imageResult(i)->bytes->size() : 0;
      fetched += dialog->thumbnailResult(i)->bytes ? dialog->thumbnailResult(i)->bytes->size() : 0;
    }
    delete dialog;
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["thumbnails_ms"] = thumbsMs;
  state.counters["first_picture_ms"] = firstMs;
  state.counters["queue_ms"] = queueMs;
  state.counters["peak_extra_MiB"] = static_cast<double>(peakExtraKb) / 1024.0;
  state.counters["fetched_MiB"] = static_cast<double>(fetched) / 1048576.0;
}

// Much of the work is waiting for the other process, which this thread's processor time would
// miss, so real time is reported.
BENCHMARK(BM_BareDownloads50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RemotePreview50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The child: a manager that serves every download and forgets its recordings.
[[noreturn]] void serveManager(int portPipe) {
  // The kernel ends the child when its parent dies, so a benchmark that crashes or returns early
  // leaves no manager running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Noise takes about 3 bytes a pixel: 592 x 592 x 3 = 1,051,392 bytes, and 100 x 100 x 3 =
  // 30,000.
  const QByteArray full = noisePng(592);   // about 1 MiB
  const QByteArray thumb = noisePng(100);  // about 30 KB
  testmanager::TestManager manager;
  manager.on("DownloadFile").handle([full, thumb](const testmanager::RecordedCall& call) {
    pb::File frame;
    const QByteArray& bytes = call.request<pb::File::DownloadReq>().compressed() ? thumb : full;
    frame.set_chunk(bytes.toStdString());
    return testmanager::Reply::stream({testmanager::StreamStep::frame(frame)});
  });
  std::string error;
  // If the start fails, the address is empty and only the closing zero byte is sent, which makes
  // main() return 1.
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
  // A fork copies only the calling thread, so it has to come before Qt or gRPC start threads whose
  // locks the child would inherit.
  const pid_t child = fork();
  if (child < 0) return 1;  // never signal -1 (every process) at the end
  if (child == 0) {
    close(fds[0]);
    serveManager(fds[1]);
  }
  // With the parent's write end closed, read() reports the end of the pipe if the child dies
  // without sending an address.
  close(fds[1]);
  char buffer[128] = {};
  size_t got = 0;
  // A pipe may deliver the address in pieces, so reading goes on until a piece ends in the zero
  // byte: 15 characters arrive as 16 bytes. One byte of the zeroed buffer is left unread, so the
  // text is always terminated.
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

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The child loops for ever, so it is stopped by signal and then waited for, which leaves no
  // zombie.
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
