/*
 * Starts a child program, joins its standard output and error in one pipe, and collects the text
 * while a test waits for a phrase or for the exit. The constructor spawns the child and keeps the
 * pipe's read end. Both waits go through pump, so output_ grows only while one of them runs. Once
 * waitExit has reaped the child, exited_ stops sendSignal and the destructor from signalling a pid
 * that may by then belong to another process.
 */
#include "tests/tunnel_service/service/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {

ServiceProcess::ServiceProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives the name A and the
    // value "b=c".
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
  // The pointers lead into envText's strings, so that vector has to be complete first: growing it
  // later could move them.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copies made on 1 and 2 below lose
  // that flag and stay open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Spawned, not forked: a fork copies the whole test process first (tens of
  // milliseconds in a benchmark that times the service's start).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A signal mask survives exec, so the child gets an empty one; otherwise a signal blocked in the
  // calling thread would stay blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return;
  }
  outFd_ = fds[0];
  pid_ = pid;
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
}

bool ServiceProcess::pump(std::chrono::milliseconds timeout) {
  pollfd p{outFd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(outFd_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  return false;
}

bool ServiceProcess::waitForOutput(const std::string& part, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(part) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(left)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // end of output: nothing more comes
    }
  }
  return true;
}

std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Emptied before each check, because a child blocked on a full pipe could never exit.
    while (pump(std::chrono::milliseconds(0))) {
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Picks up what the child wrote between the last drain and its end.
      while (pump(std::chrono::milliseconds(0))) {
      }
      // Death by a signal is reported as a shell does it: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServiceProcess::sendSignal(int signo) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signo);
}

}  // namespace testsupport
