// getState round trip over the service socket, p50 and p99 per iteration.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tunnel_service/ipc/frame.h"
#include "tunnel_service/ipc/server/ipc_server.h"
#include "tunnel_service/orchestrator/runtime_binding.h"
#include "tunnel_service/service/stand_in_runtime.h"

namespace {

using namespace tunnelsvc;

// A stream socket may deliver fewer bytes than asked for, so a 4-byte header arriving as 1 and 3
// bytes takes two passes. Returns false when the peer closes or recv fails, and the buffer may
// then be partly filled.
bool readAll(int fd, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_GetStateRoundTrip(benchmark::State& state) {
  // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // real folder name, which the clean-up uses too.
  char folder[] = "/tmp/orbelan-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string path = std::string(folder) + "/svc.sock";

  ServiceRuntimeParts parts = standInRuntimeParts();
  bindOrchestratorRuntime(parts);
  auto orchestrator = parts.makeOrchestrator(nullptr, nullptr);
  orchestrator->start();
  IpcServerOptions options;
  options.socketPath = path;
  // Root and the user running the benchmark are let in, so it works with or without root.
  options.allowPeer = [](const platform::PeerCredentials& p) { return p.uid == 0 || p.uid == ::getuid(); };
  auto server = std::make_unique<IpcServer>(parts.makeRequestHandler(*orchestrator, nullptr), nullptr, options);
  if (!server->start()) {
    state.SkipWithError("server did not start");
    return;
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  Message request;
  request.type = "getState";
  // Encoded once and sent again each time, so the samples leave out the cost of building the
  // request.
  std::vector<std::uint8_t> frame = *encodeFrame(request);
  std::vector<std::uint8_t> reply;
  std::vector<double> micros;
  // Room for 1048576 samples up front keeps vector growth out of the loop until that count is
  // passed.
  micros.reserve(1 << 20);

  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::uint8_t header[4];
    if (!readAll(fd, header, 4)) {
      state.SkipWithError("connection lost");
      break;
    }
    // The header gives the payload length. The vector keeps its capacity, so replies no longer
    // than an earlier one need no new allocation.
    reply.resize(decodeFrameLength(std::span<const std::uint8_t, 4>(header)));
    readAll(fd, reply.data(), reply.size());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }

  ::close(fd);
  // The request handler was made from *orchestrator, so the server is stopped and destroyed before
  // the orchestrator goes.
  server->stop();
  server.reset();
  orchestrator->shutdown();
  orchestrator.reset();
  std::filesystem::remove_all(folder);

  if (!micros.empty()) {
    // Percentiles are read by index from the sorted samples: with 1000 of them p50 is element 500
    // and p99 element 990; a single sample serves as both.
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
// Much of a round trip is spent waiting in recv, which CPU time would not show, so wall-clock time
// is used.
BENCHMARK(BM_GetStateRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
