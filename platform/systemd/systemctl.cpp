/*
 * Runs systemctl as a child process under one deadline. The program is looked up in PATH, spawned
 * with its output on a pipe and its errors in a memory file, and read until the pipe closes. Then
 * the child is reaped, and killed first if time ran out. A caller checks spawnError before
 * exitCode, which stays -1 unless the child ended within the limit.
 */
#include "platform/systemd/systemctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/unix_socket/unique_fd.h"

extern char** environ;

namespace platform {

std::string findInPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return program;
  }
  const char* env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  // The bound includes path.size() so that the last entry ends the loop by itself: "/usr/bin:/bin"
  // gives end 8, start 9, then end 13, start 14, which is past 13.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string folder = path.substr(start, end - start);
    // Advanced before the checks below, since their continue would otherwise repeat the same entry
    // forever.
    start = end + 1;
    // A relative entry would let the current folder choose what root runs.
    if (folder.empty() || folder[0] != '/') {
      continue;
    }
    std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

SystemctlResult runSystemctl(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  SystemctlResult result;
  std::string program = findInPath("systemctl");
  if (program.empty()) {
    result.spawnError = ENOENT;
    return result;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.spawnError = errno;
    return result;
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  // Standard error goes to a memory file read after the exit: two pipes read one
  // after the other could block on each other.
  UniqueFd errorFile(::memfd_create("systemctl-stderr", MFD_CLOEXEC));

  std::vector<std::string> argvText{"systemctl"};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) {
    // These pointers refer into argvText, which must not change until the spawn is done.
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe is close-on-exec, but the copy made by dup2 is not, so the child keeps just its
  // descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  if (errorFile.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorFile.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  // The service blocks its stop signals; the child must start with a clean mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Signals ignored in this process would stay ignored across exec; resetting them all lets the
  // child react normally.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy must be closed before reading, or the pipe would never report its end.
  writeEnd.reset();
  if (rc != 0) {
    result.spawnError = rc;
    return result;
  }

  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Whole milliseconds are counted, so a remainder below 1 ms is already a timeout.
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd waiting{readEnd.get(), POLLIN, 0};
    // The cap keeps a long limit within poll's int argument; a wait cut short by it just goes
    // round the loop again.
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready < 0) break;
      continue;  // the loop's head decides whether time is up
    }
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // End of output or a read error; either way the exit status is still to be collected.
    break;
  }
  int status = 0;
  // Its output closed, it may still hang before exiting.
  while (!timedOut) {
    // Polled without blocking, every 5 ms, so that the same deadline also covers a child that
    // closed its output but lives on.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.spawnError = errno;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    ::usleep(5000);
  }
  if (timedOut) {
    // The child we started, by its id; reaped so that no zombie stays.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    result.spawnError = ETIMEDOUT;
    return result;
  }
  // Death by signal is mapped the way shells do it: SIGTERM (15) gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child wrote through a shared file offset, which now stands at the end, so it is rewound
  // before reading.
  if (errorFile.get() >= 0 && ::lseek(errorFile.get(), 0, SEEK_SET) == 0) {
    for (;;) {
      ssize_t n = ::read(errorFile.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.errorOutput.append(buffer, static_cast<size_t>(n));
        // Checked after each append, so the text can pass 64 KiB by at most one buffer: 17 full
        // reads give 69632 bytes.
        if (result.errorOutput.size() > 64 * 1024) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  return result;
}

}  // namespace platform
