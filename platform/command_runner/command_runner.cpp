#include "platform/command_runner/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFuture>
#include <QPromise>
#include <cerrno>
#include <thread>

#include <qcoro/qcorofuture.h>

extern char** environ;

namespace platform {
namespace {

// Starting a program blocks until it has been executed, which takes milliseconds on
// a busy machine: each run starts, reads and waits on a thread of its own, and the
// caller's loop only sees the outcome.
CommandOutcome runBlocking(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  CommandOutcome outcome;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    outcome.status = CommandOutcome::Status::FailedToStart;
    outcome.startError = errno;
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (err != 0) {
    close(pipeEnds[0]);
    outcome.status = CommandOutcome::Status::FailedToStart;
    outcome.startError = err;
    return outcome;
  }

  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!timedOut && left.count() <= 0) {
      // Still our unreaped child, so the pid cannot belong to anyone else yet.
      kill(pid, SIGKILL);
      timedOut = true;
    }
    pollfd ready{pipeEnds[0], POLLIN, 0};
    int wait = timedOut ? 1000 : int(std::max<long long>(left.count(), 1));
    int polled = poll(&ready, 1, wait);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      if (timedOut) break;  // a grandchild holds the pipe open; stop reading
      continue;
    }
    ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(buffer, std::size_t(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  if (!timedOut) {
    // The output ended; the exit follows at once, unless the program closed its
    // output early and runs on.
    for (;;) {
      pid_t reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (timedOut) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = CommandOutcome::Status::TimedOut;
    return outcome;
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

class ProcessCommandRunner final : public CommandRunner {
 public:
  explicit ProcessCommandRunner(std::chrono::milliseconds limit) : limit_(limit) {}

  std::chrono::milliseconds limit() const override { return limit_; }

  QCoro::Task<CommandOutcome> run(std::vector<std::string> argv) override {
    if (argv.empty()) {
      CommandOutcome outcome;
      outcome.status = CommandOutcome::Status::FailedToStart;
      outcome.startError = EINVAL;
      co_return outcome;
    }
    auto promise = std::make_shared<QPromise<CommandOutcome>>();
    QFuture<CommandOutcome> future = promise->future();
    promise->start();
    std::thread([promise, argv = std::move(argv), limit = limit_] {
      promise->addResult(runBlocking(argv, limit));
      promise->finish();
    }).detach();
    co_return co_await future;
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<CommandRunner> makeProcessCommandRunner(std::chrono::milliseconds limit) {
  return std::make_unique<ProcessCommandRunner>(limit);
}

}  // namespace platform
