/*
 * Builds the two callbacks of a gate, each holding its own copy of the node settings. A callback
 * checks its key first and only then acts: one runs a child process and remembers the admitted key
 * in shared state, the other replaces a file. Both return false when a check or a system call
 * fails.
 */
#include "tests/support/demo_manager/node_gate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

extern char** environ;

namespace demo {
namespace {

bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The text goes to a neighbouring file that is then renamed over the target, so a reader sees the
// old or the new content but not half of it. A short write counts as failure and leaves the target
// as it was.
bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

NodeGate machineNodeGate(const NodeSide& nodes) {
  struct Peers {
    std::mutex mutex;
    std::string last;  // the WireGuard peer let in last
  };
  // Held by shared pointer because a mutex cannot be copied; copies of the callback then share one
  // lock and one last peer.
  auto peers = std::make_shared<Peers>();
  NodeGate gate;
  gate.admitWireGuard = [nodes, peers](const std::string& key) {
    if (nodes.netns.empty() || nodes.wgInterface.empty() || !isWireGuardKey(key)) return false;
    std::lock_guard lock(peers->mutex);
    std::vector<std::string> argv = {"ip", "netns", "exec", nodes.netns, "wg", "set", nodes.wgInterface};
    // Removal and admission go into one command: after key A, admitting B gives "peer A remove
    // peer B allowed-ips ...". Admitting A again skips the removal. The last key changes only
    // after success, so a failed command is followed by the same removal next time.
    if (!peers->last.empty() && peers->last != key) argv.insert(argv.end(), {"peer", peers->last, "remove"});
    argv.insert(argv.end(), {"peer", key, "allowed-ips", nodes.wgClientIp + "/32"});
    if (!run(argv)) return false;
    peers->last = key;
    return true;
  };
  gate.admitSsh = [nodes](const std::string& key) {
    return !nodes.sshClientKeyFile.empty() && isSshEd25519Key(key) &&
           writeAtomically(nodes.sshClientKeyFile, key + "\n");
  };
  return gate;
}

}  // namespace demo
