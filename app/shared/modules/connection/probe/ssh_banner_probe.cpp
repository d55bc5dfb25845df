/*
 * Runs a timed TCP check as coroutines. probeDetailed() connects, notes the time taken, then lets
 * readBanner() pass incoming bytes to SshBannerLineReader until there is an answer. Each wait is
 * ended by its event or by a timer, and StepWait keeps the first result. One stopwatch covers both
 * steps, so the banner read gets the time that connecting left over.
 */
#include "app/shared/modules/connection/probe/ssh_banner_probe.h"

#include <algorithm>
#include <memory>

#include "app/shared/modules/connection/probe/probe_stopwatch.h"
#include "platform/probe_socket/tcp_stream.h"

namespace connection {

namespace {
constexpr int kMaxLine = 255;
constexpr int kMaxLinesBefore = 7;
const QByteArray kVersionPrefix("SSH-2.0-");
}  // namespace

std::optional<bool> SshBannerLineReader::feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = data[i];
    if (byte != '\n') {
      line_.append(byte);
      // One byte beyond the limit is let in because it may be the '\r' of the line ending. 255
      // characters plus '\r' pass, while a 257th byte without a newline ends the check.
      if (line_.size() > kMaxLine + 1) return false;
      continue;
    }
    if (line_.endsWith('\r')) line_.chop(1);
    if (line_.size() > kMaxLine) return false;
    if (line_.startsWith(kVersionPrefix)) return true;
    line_.clear();
    // Seven other lines may come before the version line; the eighth gives false.
    if (++skipped_ > kMaxLinesBefore) return false;
  }
  // An unfinished line stays in line_, so a version line split over two reads is still recognised.
  return std::nullopt;
}

SshBannerFailure SshBannerProbe::classifyFailure(const ProbeError& error) {
  if (!error.socketError) return SshBannerFailure::local;
  if (error.code == 0) return SshBannerFailure::port;
  // ECONNREFUSED, for example, is not listed and counts as port, while ENETUNREACH is listed and
  // counts as local.
  return std::find(localErrorCodes.begin(), localErrorCodes.end(), error.code) != localErrorCodes.end()
             ? SshBannerFailure::local
             : SshBannerFailure::port;
}

namespace {

// One wait of a probe step that a timer, a cancel or the event itself ends.
template <typename T>
struct StepWait {
  kit::Completer<std::optional<T>> done;
  void finish(std::optional<T> value) {
    if (!done.isCompleted()) done.complete(std::move(value));
  }
};

}  // namespace

kit::Task<bool> SshBannerProbe::readBanner(platform::TcpStream& connection, kit::Duration limit) {
  auto wait = std::make_shared<StepWait<bool>>();
  auto reader = std::make_shared<SshBannerLineReader>();
  platform::TcpStream* stream = &connection;
  auto pump = [wait, reader, stream] {
    char buffer[1024];
    for (;;) {
      const long n = stream->read(buffer, sizeof buffer);
      // Nothing is waiting now; the watch runs pump again when more bytes arrive, and reader keeps
      // its state in between.
      if (n == -EAGAIN || n == -EWOULDBLOCK) return;
      if (n <= 0) {
        wait->finish(false);  // end of stream or a read error
        return;
      }
      if (auto answer = reader->feed(buffer, static_cast<std::size_t>(n))) {
        wait->finish(*answer);
        return;
      }
    }
  };
  connection.watchReadable(pump);
  kit::Timer timer = kit::processClock().after(limit, [wait] { wait->finish(false); });
  auto done = wait->done.future();
  const std::optional<bool> answer = co_await done;
  timer.cancel();
  co_return answer.value_or(false);
}

kit::Task<SshBannerResult> SshBannerProbe::probeDetailed(QHostAddress address, int port, SshBannerOptions options) {
  const ProbeStopwatch stopwatch;
  // With a 3000 ms timeout and 200 ms spent on connecting, the banner read gets 2800 ms.
  const auto left = [&] {
    return kit::Duration{options.timeout.count() - stopwatch.elapsedMs()};
  };
  struct State {
    bool abandoned = false;
    std::unique_ptr<platform::TcpStream> stream;
    std::shared_ptr<StepWait<int>> connecting;
    std::shared_ptr<bool> reading;
  };
  auto state = std::make_shared<State>();
  kit::CancelRegistration registration = options.cancelled.onCancel([state] {
    state->abandoned = true;
    if (state->connecting) state->connecting->finish(std::nullopt);
    if (state->stream) state->stream->close();  // also ends a banner read
  });
  const SshBannerResult local{std::nullopt, SshBannerFailure::local};
  const SshBannerResult portFailure{std::nullopt, SshBannerFailure::port};
  // Each co_return goes through here, so the cancel callback is dropped before the stream is
  // closed.
  auto finish = [&](SshBannerResult result) {
    registration.reset();
    if (state->stream) state->stream->close();
    return result;
  };

  if (state->abandoned || options.timeout <= kit::Duration{0}) co_return finish(local);

  std::optional<platform::TcpSource> source;
  if (options.sourceAddress) source = platform::TcpSource{*options.sourceAddress, options.sourceDevice};
  auto connecting = std::make_shared<StepWait<int>>();
  // Stored before connect() so that a cancel can end the wait for the connection too.
  state->connecting = connecting;
  auto started = platform::TcpStream::connect(address, static_cast<quint16>(port), source,
                                              [connecting](int error) { connecting->finish(error); });
  if (!started.stream) co_return finish({std::nullopt, classifyFailure({true, started.error})});
  state->stream = std::move(started.stream);

  kit::Timer limit = kit::processClock().after(left(), [connecting] { connecting->finish(std::nullopt); });
  auto connected = connecting->done.future();
  const std::optional<int> outcome = co_await connected;
  limit.cancel();
  if (state->abandoned) co_return finish(local);
  // Out of time while connecting: not a socket error, so the local side.
  if (!outcome) co_return finish({std::nullopt, classifyFailure({false, 0})});
  if (*outcome != 0) co_return finish({std::nullopt, classifyFailure({true, *outcome})});

  // Taken before the banner read, so a slow greeting does not add to the latency.
  const int latency = static_cast<int>(stopwatch.elapsedMs());
  // The connection was accepted, so running out of time from here on counts against the port.
  if (left() <= kit::Duration{0}) co_return finish(portFailure);
  auto reading = readBanner(*state->stream, left());
  const bool banner = co_await reading;
  if (!banner) co_return finish(portFailure);
  co_return finish({latency, std::nullopt});
}

}  // namespace connection
