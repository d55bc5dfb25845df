// Placeholder entry until the service host lands: runs in the foreground with
// --console and stops on Ctrl+C or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--console") != 0) {
    std::fprintf(stderr, "not started by SCM; use --console for foreground mode\n");
    return 1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::printf("[yarv-tunnel-svc] running in console mode; Ctrl+C stops\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
