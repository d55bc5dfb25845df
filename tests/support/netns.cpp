/*
 * Builds throwaway network namespaces by running the `ip` tool as a child process and judging its
 * exit code. The namespace object keeps a descriptor of its namespace open, which the scoped entry
 * hands to setns to move the calling thread in. Creating and entering namespaces needs privileges,
 * so callers check ok() before relying on either object.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <sstream>

#include <fmt/format.h>

namespace testsupport {

// The exit code stays -1 when no child was started, is 127 when the program could not be executed,
// and is 128 plus the signal number when a signal ended it, such as 137 for signal 9.
CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return result;
  }
  if (pid == 0) {
    // The duplicates do not inherit close-on-exec, so they survive the exec while both original
    // pipe ends close.
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, the read loop below would never see the end of the output.
  close(pipefd[1]);
  std::array<char, 4096> buf{};
  ssize_t n;
  while ((n = read(pipefd[0], buf.data(), buf.size())) > 0) result.output.append(buf.data(), size_t(n));
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would otherwise
  // block forever.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Cutting drops characters from the front, which keeps the pid and counter. With prefix
// "orbt-long-", pid 12345 and counter 7, the 17 characters become "bt-long-12345x7" at a limit of
// 15.
std::string uniqueName(const std::string& prefix, size_t maxLen) {
  static std::atomic<unsigned> counter{0};
  std::string name = fmt::format("{}{}x{}", prefix, getpid() % 100000, counter++);
  if (name.size() > maxLen) name = name.substr(name.size() - maxLen);
  return name;
}

TestNetns::TestNetns(const std::string& tag) : name_(uniqueName("orbt-" + tag + "-", 40)) {
  runCommand({"ip", "netns", "delete", name_});
  if (runCommand({"ip", "netns", "add", name_}).exitCode != 0) return;
  fd_ = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  // A new namespace starts with its loopback interface down.
  runCommand({"ip", "-n", name_, "link", "set", "lo", "up"});
  ok_ = fd_ >= 0;
}

TestNetns::~TestNetns() {
  if (fd_ >= 0) close(fd_);
  // Deleting the namespace removes every interface and route inside it.
  runCommand({"ip", "netns", "delete", name_});
}

CommandResult TestNetns::exec(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return runCommand(full);
}

CommandResult TestNetns::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> full{"ip", "-n", name_};
  full.insert(full.end(), args.begin(), args.end());
  return runCommand(full);
}

std::string TestNetns::dumpAddressesAndRoutes() const {
  auto sorted = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Lifetimes count down; they are not part of the configuration.
      if (auto at = line.find("valid_lft"); at != std::string::npos) line.erase(at);
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  };
  // `-o` prints each address on one line, so sorting cannot tear an entry apart.
  return "addresses:\n" + sorted(ip({"-4", "-o", "addr", "show"}).output) + "routes:\n" +
         sorted(ip({"-4", "route", "show", "table", "all"}).output);
}

ScopedNetnsEntry::ScopedNetnsEntry(const TestNetns& ns) {
  // Network namespaces belong to threads, so this must be thread-self; /proc/self would give the
  // main thread's.
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0 || ns.fd() < 0) return;
  ok_ = setns(ns.fd(), CLONE_NEWNET) == 0;
}

ScopedNetnsEntry::~ScopedNetnsEntry() {
  if (original_ >= 0) {
    if (ok_) setns(original_, CLONE_NEWNET);
    close(original_);
  }
}

bool linkWithVeth(const TestNetns& a, const std::string& aIf, const std::string& aCidr,
                  const TestNetns& b, const std::string& bIf, const std::string& bCidr) {
  if (a.ip({"link", "add", aIf, "type", "veth", "peer", "name", bIf, "netns", b.name()}).exitCode != 0)
    return false;
  return a.ip({"addr", "add", aCidr, "dev", aIf}).exitCode == 0 &&
         b.ip({"addr", "add", bCidr, "dev", bIf}).exitCode == 0 &&
         a.ip({"link", "set", aIf, "up"}).exitCode == 0 && b.ip({"link", "set", bIf, "up"}).exitCode == 0;
}

}  // namespace testsupport
