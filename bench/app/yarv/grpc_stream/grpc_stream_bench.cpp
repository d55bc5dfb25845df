// One control stream against the test manager: 1,000 cycles of a server-side drop
// followed by reconnectNow, then 200,000 UPDATE_STATS frames. Reports the client's
// resident memory growth and open descriptors after a warm-up, and the frame rate.
//
// The manager runs in a forked child (started before any thread exists) and takes
// one-letter commands over a pipe, so the figures are the client's alone.

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/yarv/grpc_stream/control_stream_call.h"
#include "app/yarv/grpc_stream/grpc_stream_transport.h"
#include "app/yarv/grpc_stream/resilient_grpc_stream.h"
#include "tests/support/test_manager/test_manager.h"

namespace {

using yarv::ControlStreamMessage;
using Stream = yarv::ResilientGrpcStream<ControlStreamMessage>;

constexpr int kWarmupCycles = 50;
constexpr int kCycles = 1000;
constexpr int kFrames = 200000;

// Filled in main from the child's first message, before the benchmark starts; the channel factory
// below reads it whenever the stream asks for a channel.
std::string managerAddress;
// The parent's ends of the command and acknowledgement pipes. main sets them after the fork, so in
// the child they stay -1.
int toChild = -1;
int fromChild = -1;

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon belongs to the prefix so that a key cannot match a longer name that begins with it.
  // For "VmRSS:   10240 kB", stol skips the blanks, stops at " kB" and gives 10240; a key that is
  // not found gives -1.
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

int openDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n - 3;  // ".", ".." and the directory's own descriptor
}

// Blocks until the child has handled the letter, without turning the event loop. For 'w' and 'd'
// the answer comes after the work is done; for 'f' it says no more than that the sending thread
// was started.
void command(char c) {
  (void)!write(toChild, &c, 1);
  char ack = 0;
  (void)!read(fromChild, &ack, 1);
}

template <class Done>
void pumpUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

kit::Task<void> flagWhenDone(kit::Task<void> task, bool* done) {
  co_await task;
  *done = true;
}

void run(kit::Task<void> task) {
  bool done = false;
  // The coroutine writes through &done, so both done and runner have to stay in scope until
  // pumpUntil returns.
  auto runner = flagWhenDone(std::move(task), &done);
  pumpUntil([&] { return done; });
}

void BM_ControlStreamDropsAndFrames(benchmark::State& state) {
  for (auto _ : state) {
    long frames = 0;
    int errors = 0;
    yarv::ControlStreamRequest request;
    request.set_networkid("net-bench");
    auto stream = Stream::make(
        {"net-bench", "", "", "wg", true},
        []() -> kit::Task<Stream::ChannelPtr> {
          co_return std::make_shared<yarv::GrpcStreamChannel>(grpc::CreateChannel(managerAddress, grpc::InsecureChannelCredentials()));
        },
        [request](Stream::ChannelPtr channel) -> kit::Task<Stream::StreamPtr> {
          co_return yarv::startClientConnectTunnel(std::move(channel), request);
        },
        nullptr, nullptr, connection::ConnectionLog{.line = [](auto, const auto&, const auto&) {}});
    Stream::Callbacks callbacks;
    // Both callbacks count into locals of this iteration by reference. That is why the stream is
    // stopped at the end of the loop body, while the counters still exist.
    callbacks.onData = [&](const ControlStreamMessage&) { ++frames; };
    callbacks.onError = [&](std::exception_ptr, std::string) -> kit::Task<void> {
      ++errors;
      co_return;
    };
    run(stream->start(callbacks));
    // The child takes the stream just opened as its current one. Without this the first 'd' would
    // find no current stream, drop nothing, and the wait for an error would not end.
    command('w');

    auto cycle = [&] {
      // Read before the drop, so the error it causes is told apart from earlier ones: with 7
      // errors so far, the pump runs until there are 8. The closing 'w' moves the child on to the
      // new stream, which the next 'd' then drops.
      const int before = errors;
      command('d');
      pumpUntil([&] { return errors > before; });
      run(stream->reconnectNow());
      command('w');
    };
    for (int i = 0; i < kWarmupCycles; ++i) cycle();
    // Gives free heap pages back to the system, here and before the second reading, so the
    // difference shows memory still held and not what the allocator keeps in reserve.
    malloc_trim(0);
    const long rssBefore = statusKb("VmRSS");
    const int fdsBefore = openDescriptors();

    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles; ++i) cycle();
    const auto t1 = std::chrono::steady_clock::now();
    command('f');  // the child sends the frames on its own thread
    pumpUntil([&] { return frames >= kFrames; });
    const auto t2 = std::chrono::steady_clock::now();

    // Let the last closed channels' descriptors go.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    malloc_trim(0);
    const long rssAfter = statusKb("VmRSS");
    const int fdsAfter = openDescriptors();
    state.counters["rss_growth_kb"] = static_cast<double>(rssAfter - rssBefore);
    state.counters["fds_before"] = fdsBefore;
    state.counters["fds_after"] = fdsAfter;
    // 1,000 cycles in 2,000 ms give 2 ms a cycle; 200,000 frames in 2 s give 100,000 frames per
    // second.
    state.counters["cycle_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count() / kCycles;
    state.counters["frames_per_s"] = kFrames / std::chrono::duration<double>(t2 - t1).count();
    run(stream->stop());
  }
}

// One iteration already holds the whole workload. Real time is used because much of it is spent
// waiting for another process, which CPU time would not show.
BENCHMARK(BM_ControlStreamDropsAndFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child: a manager with live control streams, driven by one-letter commands:
// w = wait for the next stream, d = drop its connection, f = send the frames.
[[noreturn]] void serveManager(int addressPipe, int commands, int acks) {
  // The kernel sends SIGTERM when the parent dies, so a benchmark that ends early leaves no
  // manager behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  testmanager::TestManager manager;
  manager.on("ClientConnectTunnel").reply(testmanager::Reply::liveStream());
  std::string error;
  // A failed start becomes an empty string, and the write below then sends a lone NUL. The parent
  // reads that as an empty address and exits with 1.
  const std::string address = manager.start(&error) ? manager.address() : std::string();
  (void)!write(addressPipe, address.c_str(), address.size() + 1);
  close(addressPipe);
  size_t next = 0;
  std::shared_ptr<testmanager::OpenStream> current;
  std::thread sender;
  // Ends when read returns 0, which happens once the parent has closed its write end of the
  // command pipe.
  for (char c = 0; read(commands, &c, 1) == 1;) {
    if (c == 'w') {
      // Streams are numbered in the order they were opened: 0 is the one from start, 1 the one
      // after the first drop.
      current = manager.openStream("ClientConnectTunnel", next++);
    } else if (c == 'd' && current) {
      current->dropConnection();
      manager.clearCalls();
    } else if (c == 'f' && current) {
      // The thread holds its own shared_ptr, so the stream stays alive while frames go out, and
      // the acknowledgement does not have to wait for 200,000 sends.
      sender = std::thread([current] {
        ControlStreamMessage stats;
        stats.set_action(ControlStreamMessage::ACTION_UPDATE_STATS);
        // Touching the sub-message marks it as present, even with no field set in it.
        stats.mutable_trafficstats();
        for (int i = 0; i < kFrames; ++i) current->send(stats);
      });
      sender.detach();
    }
    (void)!write(acks, "k", 1);
  }
  // Leaves without running static destructors or exit handlers, which the forked child shares with
  // the parent's image and which could run under a detached sender.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int addressPipe[2], commandPipe[2], ackPipe[2];
  if (pipe(addressPipe) != 0 || pipe(commandPipe) != 0 || pipe(ackPipe) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;  // never signal -1 (every process) at the end
  if (child == 0) {
    close(addressPipe[0]);
    // The child must give up its own copy of this write end; while it held one, its read of
    // commands could not see the end of the pipe.
    close(commandPipe[1]);
    close(ackPipe[0]);
    serveManager(addressPipe[1], commandPipe[0], ackPipe[1]);
  }
  // With the parent's copy closed, a child that dies before sending its address makes the read
  // below return 0 instead of blocking.
  close(addressPipe[1]);
  close(commandPipe[0]);
  close(ackPipe[1]);
  toChild = commandPipe[1];
  fromChild = ackPipe[0];
  char buffer[128] = {};
  size_t got = 0;
  // A pipe may deliver the address in pieces, so reading goes on until the NUL arrives. The last
  // byte of the zeroed buffer is held back, which keeps the text terminated even if 127 bytes come
  // without one.
  while (got < sizeof(buffer) - 1) {
    const ssize_t n = read(addressPipe[0], buffer + got, sizeof(buffer) - 1 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (buffer[got - 1] == '\0') break;
  }
  close(addressPipe[0]);
  managerAddress = buffer;
  if (managerAddress.empty()) return 1;

  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(toChild);
  kill(child, SIGTERM);
  // Collects the child's exit status, so no zombie remains.
  waitpid(child, nullptr, 0);
  return 0;
}
