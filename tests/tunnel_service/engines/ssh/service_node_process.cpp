/*
 * Runs a test node as a child process inside a network namespace and controls it by signals. The
 * constructor forks, then blocks until the node announces its port and host key on stdout, or
 * gives up and leaves the port at 0. Events travel separately, through a log file that is read
 * again on each query.
 */
#include "tests/tunnel_service/engines/ssh/service_node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

ServiceNodeProcess::ServiceNodeProcess(const TestNetns& ns, const Options& options) {
  logPath_ = "/tmp/" + uniqueName("orbt-node-", 40) + ".log";
  // The ip tool replaces itself with the command it runs, so pid_ is the node's own and signals
  // reach it directly.
  std::vector<std::string> argv = {"ip", "netns", "exec", ns.name()};
  if (options.program.empty())
    argv.insert(argv.end(), {"/usr/bin/python3", ORBELAN_SSH_TEST_NODE, "--log", logPath_});
  else
    argv.push_back(options.program);
  argv.insert(argv.end(), {"--listen", options.listen, "--mode", options.mode});
  if (!options.clientKey.empty()) argv.insert(argv.end(), {"--client-key", options.clientKey});
  if (!options.tun.empty()) argv.insert(argv.end(), {"--tun", options.tun});
  if (!options.tunAddress.empty()) argv.insert(argv.end(), {"--tun-address", options.tunAddress});
  if (options.bulkBytes > 0) argv.insert(argv.end(), {"--bulk-bytes", std::to_string(options.bulkBytes)});
  if (options.bulkChunk > 0) argv.insert(argv.end(), {"--bulk-chunk", std::to_string(options.bulkChunk)});

  int pipefd[2];
  // Close-on-exec shuts both pipe ends in the node; the dup2 copy on descriptor 1 does not inherit
  // the flag and stays open.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipefd[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // With the parent's write end closed, a node that dies early gives end of file instead of using
  // up the 15 seconds.
  close(pipefd[1]);
  stdoutFd_ = pipefd[0];
  if (pid_ < 0) return;

  // First line: "ready port=<n> hostkey=<type> <base64>".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{stdoutFd_, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(stdoutFd_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, std::size_t(n));
  }
  const auto portAt = line.find("ready port=");
  const auto keyAt = line.find(" hostkey=");
  if (portAt == std::string::npos || keyAt == std::string::npos) return;
  // 11 and 9 are the lengths of the two markers. For "ready port=4022 hostkey=" the markers start
  // at 0 and 15, so four characters are taken as the port.
  port_ = unsigned(std::stoul(line.substr(portAt + 11, keyAt - portAt - 11)));
  hostKey_ = line.substr(keyAt + 9, line.find('\n') - keyAt - 9);
}

ServiceNodeProcess::~ServiceNodeProcess() {
  stop();
  if (!logPath_.empty()) unlink(logPath_.c_str());
}

// Can be called repeatedly: pid_ and stdoutFd_ go back to -1, so the destructor's call after an
// explicit stop does nothing more.
void ServiceNodeProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);  // a paused node would not see the SIGTERM
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows about two seconds (100 times 20 ms) for a normal exit before SIGKILL; waitpid also
    // reaps the child.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (stdoutFd_ >= 0) {
    close(stdoutFd_);
    stdoutFd_ = -1;
  }
}

void ServiceNodeProcess::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void ServiceNodeProcess::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string ServiceNodeProcess::events() const {
  std::ifstream in(logPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ServiceNodeProcess::waitForEvent(const std::string& text, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The log is checked before the clock, so even a timeout of 0 gets one look.
  do {
    if (events().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace testsupport
