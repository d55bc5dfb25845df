#include "platform/wireguard/wireguard_go_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "platform/wireguard/uapi_socket.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);
// The control socket of a freshly started program appears within milliseconds.
constexpr auto kQuickStep = std::chrono::milliseconds(1);
constexpr auto kQuickSpan = std::chrono::milliseconds(200);
// What of the program's own output a failed start quotes.
constexpr std::size_t kKeptLines = 4;
constexpr std::size_t kKeptLineLength = 300;
// A program that has ended closed its output; a child it left may hold it open.
constexpr auto kOutputEndWait = std::chrono::milliseconds(500);

// wireguard-go's shutdown closes its TUN device, which removes the link, while
// its link-event routine may still hold an event from just before (the link set
// down ahead of the stop); that routine then asks for the MTU of a link that is
// gone and logs it as an error. Said for what it is when it comes during a stop.
constexpr std::string_view kMtuOfGoneLink = "Failed to load updated MTU of device";
constexpr std::string_view kNoSuchDevice = "no such device";
constexpr std::string_view kMtuOfGoneLinkAtStop =
    "wireguard-go asked for the MTU of its link after its own shutdown had removed the link (a race inside "
    "wireguard-go's stop; nothing is lost)";

// Only the foreground switch: no inherited environment reaches the program.
char kForegroundEnv[] = "WG_PROCESS_FOREGROUND=1";
char kLogLevelEnv[] = "LOG_LEVEL=error";

// Arguments are prepared before the child starts: it only makes async-signal-safe calls.
struct ChildArgs {
  std::vector<std::string> args;
  std::vector<char*> argv;
  explicit ChildArgs(std::vector<std::string> a) : args(std::move(a)) {
    for (auto& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
  }
};

[[noreturn]] void execChild(const std::string& binary, ChildArgs& args, int outFd, pid_t parent, int netnsFd) {
  // Sharing the service's memory until exec: a handler the service installed
  // must not run here, so every caught signal goes back to its default.
  for (int signo = 1; signo < NSIG; ++signo) {
    struct sigaction current{};
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      struct sigaction byDefault{};
      byDefault.sa_handler = SIG_DFL;
      sigaction(signo, &byDefault, nullptr);
    }
  }
  // Forked by the spawner thread, which lives as long as the process: the
  // signal comes when the service ends, not when some worker thread does.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  // The network namespace of the thread that asked for the program.
  if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) dup2(devnull, 0);
  if (outFd >= 0) {
    dup2(outFd, 1);
    dup2(outFd, 2);
  }
  // Descriptors the service opened without close-on-exec stay with the service.
  close_range(3, ~0U, 0);
  // Signals blocked by the parent's threads must not stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char* envp[] = {kForegroundEnv, kLogLevelEnv, nullptr};
  execve(binary.c_str(), args.argv.data(), envp);
  _exit(127);
}

struct ChildStart {
  const std::string* binary;
  ChildArgs* args;
  int outFd;
  pid_t parent;
  int netnsFd;
};

int childMain(void* start) {
  auto* c = static_cast<ChildStart*>(start);
  execChild(*c->binary, *c->args, c->outFd, c->parent, c->netnsFd);
}

int forkChild(const std::string& binary, std::vector<std::string> args, int netnsFd, pid_t* pid, int* outputFd) {
  ChildArgs childArgs(std::move(args));
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  // The child shares our memory until it execs (as posix_spawn does): copying
  // the service's address space first costs milliseconds at every start.
  // Posix_spawn itself cannot set the parent-death signal or the namespace.
  static constexpr std::size_t kChildStackSize = 64 * 1024;
  static char* childStack = static_cast<char*>(
      mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
  if (childStack == MAP_FAILED) {
    close(fds[0]);
    close(fds[1]);
    return ENOMEM;
  }
  ChildStart start{&binary, &childArgs, fds[1], getpid(), netnsFd};
  // No signal may reach the child before it has reset the handlers.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t child = clone(childMain, childStack + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int err = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return err;
  }
  *pid = child;
  *outputFd = fds[0];
  return 0;
}

// One thread that forks every child and never ends. A parent-death signal is
// tied to the forking thread; forked from here, it fires only when the process
// ends. Its objects are never destroyed, so it may outlive static destruction.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  int spawn(const std::string& binary, std::vector<std::string> args, pid_t* pid, int* outputFd) {
    // The child joins the caller's namespace, not the spawner's.
    int netnsFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    auto request = std::make_shared<Request>();
    request->binary = binary;
    request->args = std::move(args);
    request->netnsFd = netnsFd;
    {
      std::unique_lock lock(mutex_);
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
        } catch (const std::system_error& e) {
          if (netnsFd >= 0) close(netnsFd);
          return e.code().value() != 0 ? e.code().value() : EAGAIN;
        }
        started_ = true;
      }
      queue_.push_back(request);
      wake_.notify_all();
      done_.wait(lock, [&] { return request->finished; });
    }
    if (netnsFd >= 0) close(netnsFd);
    *pid = request->pid;
    *outputFd = request->outputFd;
    return request->err;
  }

 private:
  struct Request {
    std::string binary;
    std::vector<std::string> args;
    int netnsFd = -1;
    int err = 0;
    pid_t pid = -1;
    int outputFd = -1;
    bool finished = false;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      auto request = queue_.front();
      queue_.pop_front();
      // setns needs a capability the service drops: only used when the caller's
      // namespace differs from the spawner's (tests that enter namespaces).
      int netnsFd = request->netnsFd;
      struct stat theirs{}, ours{};
      if (netnsFd >= 0 && fstat(netnsFd, &theirs) == 0 && stat("/proc/thread-self/ns/net", &ours) == 0 &&
          theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev)
        netnsFd = -1;
      request->err = forkChild(request->binary, std::move(request->args), netnsFd, &request->pid,
                               &request->outputFd);
      request->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool started_ = false;
};

// Starts `binary` with `args`; its standard output and error come out of
// `*outputFd`, which the caller closes. Returns 0 or an errno.
int spawnChild(const std::string& binary, std::vector<std::string> args, pid_t* pid, int* outputFd) {
  return Spawner::instance().spawn(binary, std::move(args), pid, outputFd);
}

}  // namespace

std::vector<std::string> defaultWireGuardGoSearchDirs() {
  std::vector<std::string> dirs;
  std::array<char, PATH_MAX> exe{};
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n > 0) {
    std::string path(exe.data(), std::size_t(n));
    if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) dirs.push_back(path.substr(0, slash));
  }
  dirs.push_back("/usr/bin");
  return dirs;
}

int locateWireGuardGo(const std::vector<std::string>& dirs, std::string* path, std::string* problem) {
  int found = ENOENT;
  for (const auto& dir : dirs) {
    if (dir.empty() || dir.front() != '/') continue;  // absolute folders only
    std::string candidate = dir + "/wireguard-go";
    struct stat st{};
    if (stat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || found != ENOENT) continue;
      found = errno;
      if (problem) *problem = candidate + ": " + std::strerror(errno);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      if (found == ENOENT && problem) *problem = candidate + " is not a regular file";
      if (found == ENOENT) found = EACCES;
      continue;
    }
    if (access(candidate.c_str(), X_OK) != 0) {
      if (found == ENOENT && problem)
        *problem = fmt::format("{} is not executable (mode {:04o}): {}", candidate, st.st_mode & 07777,
                               std::strerror(errno));
      if (found == ENOENT) found = errno;
      continue;
    }
    *path = candidate;
    return 0;
  }
  return found;
}

int queryWireGuardGoVersion(const std::string& binary, std::uint32_t* version) {
  WireGuardGoVersionQuery query(binary);
  return query.result(version);
}

WireGuardGoVersionQuery::WireGuardGoVersionQuery(const std::string& binary) {
  if (int err = spawnChild(binary, {binary, "--version"}, &pid_, &outputFd_)) {
    err_ = err;
    finished_ = true;
  }
}

WireGuardGoVersionQuery::~WireGuardGoVersionQuery() {
  std::lock_guard lock(lock_);
  finish();
}

int WireGuardGoVersionQuery::result(std::uint32_t* version) {
  std::lock_guard lock(lock_);
  finish();
  if (err_ == 0) *version = version_;
  return err_;
}

void WireGuardGoVersionQuery::finish() {
  if (finished_) return;
  finished_ = true;
  std::string out;
  std::array<char, 512> buf{};
  ssize_t n;
  while ((n = read(outputFd_, buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0 && out.size() < 4096) out.append(buf.data(), std::size_t(n));
  }
  close(outputFd_);
  outputFd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err_ = ENOEXEC;
    return;
  }
  // "wireguard-go v0.0.20220316"
  auto v = out.find(" v");
  unsigned major = 0, minor = 0;
  if (v == std::string::npos || std::sscanf(out.c_str() + v + 2, "%u.%u", &major, &minor) != 2) {
    err_ = EPROTO;
    return;
  }
  version_ = (std::uint32_t(major & 0xFFFF) << 16) | (minor & 0xFFFF);
}

int WireGuardGoProcess::start(const std::string& binary, const std::string& adapterName,
                              std::unique_ptr<WireGuardGoProcess>* process, std::string* problem) {
  if (!isValidAdapterName(adapterName)) return EINVAL;
  // The name must be free here (an interface) and everywhere (a control socket).
  if (if_nametoindex(adapterName.c_str()) != 0 || uapiSocketAnswers(adapterName)) return EEXIST;
  pid_t pid;
  int outputFd;
  if (int err = spawnChild(binary, {binary, "-f", adapterName}, &pid, &outputFd)) return err;
  std::unique_ptr<WireGuardGoProcess> p(new WireGuardGoProcess(pid, outputFd, adapterName));
  const auto started = Clock::now();
  const auto deadline = started + kStartTimeout;
  while (!uapiSocketAnswers(adapterName)) {
    if (!p->running()) {
      if (problem)
        *problem = fmt::format("{} for link {} ended during its start with {}; {}", binary, adapterName,
                               p->describeEnd(), p->lastLines());
      return EIO;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      p->stop();
      if (problem)
        *problem = fmt::format("{} for link {} did not answer on its control socket within {} s; {}", binary,
                               adapterName, std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count(),
                               p->lastLines());
      return ETIMEDOUT;
    }
    std::this_thread::sleep_for(now - started < kQuickSpan ? kQuickStep : kPollStep);
  }
  *process = std::move(p);
  return 0;
}

WireGuardGoProcess::WireGuardGoProcess(pid_t pid, int outputFd, std::string adapterName)
    : pid_(pid), adapterName_(std::move(adapterName)) {
  // Watched through a pidfd; without one (kernels before 5.3) the end of its
  // output stands for its end.
  pidFd_ = int(syscall(SYS_pidfd_open, pid_, 0));
  reader_ = std::thread([this, outputFd] { readOutput(outputFd); });
}

WireGuardGoProcess::~WireGuardGoProcess() {
  stop();
  if (reader_.joinable()) reader_.join();
  if (pidFd_ >= 0) close(pidFd_);
}

void WireGuardGoProcess::setExitCallback(std::function<void()> onExit) {
  std::lock_guard lock(sinkLock_);
  onExit_ = std::move(onExit);
}

void WireGuardGoProcess::reportExit() {
  if (exitReported_.exchange(true) || stopping_.load()) return;
  std::function<void()> onExit;
  {
    std::lock_guard lock(sinkLock_);
    onExit = onExit_;
  }
  if (onExit) onExit();
}

void WireGuardGoProcess::setOutputSink(OutputSink sink) {
  std::lock_guard lock(sinkLock_);
  sink_ = std::move(sink);
}

std::string_view WireGuardGoProcess::describeLine(std::string_view line) const {
  if (stopping_.load() && line.find(kMtuOfGoneLink) != std::string_view::npos &&
      line.find(kNoSuchDevice) != std::string_view::npos)
    return kMtuOfGoneLinkAtStop;
  return line;
}

void WireGuardGoProcess::keepLine(const std::string& line) {
  recentLines_.push_back(line.size() > kKeptLineLength ? line.substr(0, kKeptLineLength) + "..." : line);
  if (recentLines_.size() > kKeptLines) recentLines_.pop_front();
}

std::string WireGuardGoProcess::lastLines() {
  std::unique_lock lock(sinkLock_);
  if (reaped_) outputEndedSignal_.wait_for(lock, kOutputEndWait, [this] { return outputEnded_; });
  if (recentLines_.empty()) return "it wrote nothing";
  std::string text = "its last lines: ";
  for (std::size_t i = 0; i < recentLines_.size(); ++i) text += (i == 0 ? "" : " | ") + recentLines_[i];
  return text;
}

std::string WireGuardGoProcess::describeEnd() const {
  if (exitStatus_ < 0) return "an unknown status";
  if (WIFEXITED(exitStatus_)) return fmt::format("exit status {}", WEXITSTATUS(exitStatus_));
  if (WIFSIGNALED(exitStatus_))
    return fmt::format("signal {} ({})", WTERMSIG(exitStatus_), strsignal(WTERMSIG(exitStatus_)));
  return "an unknown status";
}

void WireGuardGoProcess::readOutput(int fd) {
  std::string pending;
  std::array<char, 1024> buf{};
  bool outputOpen = true;
  while (outputOpen) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {pidFd_, POLLIN, 0}};
    const bool watchPid = pidFd_ >= 0 && !exitReported_.load();
    if (poll(fds, watchPid ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watchPid && (fds[1].revents & POLLIN) != 0) reportExit();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), std::size_t(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (line.empty()) continue;
      std::lock_guard lock(sinkLock_);
      keepLine(line);
      if (sink_) sink_(describeLine(line));
    }
    if (pending.size() > 4096) pending.clear();
  }
  close(fd);
  {
    // A last line without its line end still counts.
    std::lock_guard lock(sinkLock_);
    if (!pending.empty()) {
      keepLine(pending);
      if (sink_) sink_(describeLine(pending));
    }
    outputEnded_ = true;
  }
  outputEndedSignal_.notify_all();
  reportExit();
}

bool WireGuardGoProcess::reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      if (r == pid_) exitStatus_ = status;
      reaped_ = true;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

bool WireGuardGoProcess::running() { return !reap(false); }

void WireGuardGoProcess::stop() {
  stopping_.store(true);
  if (reap(false)) {
    removeStaleSocket();
    return;
  }
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + kStopTimeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      reap(true);
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  removeStaleSocket();
}

// A program killed before it could clean up (SIGKILL, or SIGTERM right after
// start, before it handles the signal) leaves its socket file behind.
void WireGuardGoProcess::removeStaleSocket() {
  std::string path = uapiSocketPath(adapterName_);
  if (!path.empty() && access(path.c_str(), F_OK) == 0 && !uapiSocketAnswers(adapterName_)) unlink(path.c_str());
}

}  // namespace platform
