/*
 * Decides from the service manager's variables whether a socket was handed over and gives either
 * descriptor 3 or the problem; the variables are gone afterwards, so a second call finds nothing
 * passed.
 */
#include "platform/systemd/listen_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace platform {
namespace {

bool parseDecimal(const char* text, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), *out);
  // The number must fill the whole text: "1x" stops at the x and fails.
  return ec == std::errc() && end == view.data() + view.size();
}

}  // namespace

PassedSocket takePassedSocket(pid_t self) {
  const char* fdsText = std::getenv("LISTEN_FDS");
  const char* pidText = std::getenv("LISTEN_PID");
  PassedSocket result;
  long long fds = 0;
  long long pid = 0;
  const bool hasFds = fdsText != nullptr;
  const bool fdsOk = parseDecimal(fdsText, &fds);
  const bool pidOk = parseDecimal(pidText, &pid);
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDNAMES");
  // A readable pid of another process ends it quietly, while a missing or garbled one goes on to
  // be reported.
  if (!hasFds || (pidOk && pid != self)) return result;
  result.passed = true;
  if (!pidOk) {
    result.problem = "LISTEN_PID is missing or not a number";
  } else if (!fdsOk || fds < 1) {
    result.problem = fmt::format("LISTEN_FDS={} names no socket", fdsText);
  } else if (fds != 1) {
    result.problem = fmt::format("LISTEN_FDS={}: one socket expected", fds);
  } else if (::fcntl(kListenFdsStart, F_GETFD) < 0) {
    result.problem = "descriptor 3 is not open";
  } else {
    result.fd = kListenFdsStart;
  }
  return result;
}

}  // namespace platform
