/*
 * Creates a system group by running a groupadd program in a child process, but only when a lookup
 * does not find the name. The parent waits for the child and turns its exit status into an errno
 * value.
 */
#include "platform/unix_socket/system_group.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unix_socket/peer_credentials.h"

namespace platform {
namespace {

constexpr int kGroupAddNameInUse = 9;

}  // namespace

int ensureSystemGroup(const std::string& name, bool* created, const std::string& groupadd) {
  *created = false;
  if (lookupGroupId(name)) return 0;
  if (groupadd.empty() || groupadd.front() != '/') return EINVAL;
  if (::access(groupadd.c_str(), X_OK) != 0) return errno;
  // The argument strings and array are built before fork, so the child needs no allocation before
  // execve.
  std::string program = groupadd, system = "--system", group = name;
  std::vector<char*> argv{program.data(), system.data(), group.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    ::execve(program.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // A child ended by a signal has no exit code to read.
  if (!WIFEXITED(status)) return EIO;
  if (WEXITSTATUS(status) == kGroupAddNameInUse) return 0;  // made meanwhile
  if (WEXITSTATUS(status) != 0) return EIO;
  *created = true;
  return 0;
}

}  // namespace platform
