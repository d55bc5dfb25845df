// orbelan_demo_manager: the test manager as a program, serving the demo account,
// its two networks and their nodes on loopback until SIGINT or SIGTERM.
//   orbelan_demo_manager --nodes FILE [--port N] [--tls-roots FILE] [--account FILE]
// With --tls-roots it serves TLS with a certificate of a CA made at start (for
// 127.0.0.1) and writes that CA's certificate to FILE for the demo's client. With
// --account it writes the account's sign-in data of this run (password, authenticator
// secret, invitation link; made fresh at each start) to FILE, readable by its owner only.
//   orbelan_demo_manager --totp SECRET
// prints the authenticator code of SECRET (Base32) for now, as an authenticator app shows it.
// Exit 1 with a message when the port is taken or the node file is unusable.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/demo_manager/demo_world.h"
#include "tests/support/demo_manager/node_gate.h"
#include "tests/support/test_manager/totp.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: orbelan_demo_manager --nodes FILE [--port N] [--tls-roots FILE] [--account FILE]\n"
               "       orbelan_demo_manager --totp SECRET\n");
  return 1;
}

bool writePrivate(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--totp") {
    const std::string code = testmanager::totpNow(argv[2]);
    if (code.empty()) {
      std::fprintf(stderr, "demo manager: %s is not a Base32 secret\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", code.c_str());
    return 0;
  }
  std::string nodesPath, rootsPath, accountPath;
  long port = 17926;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nodes" && i + 1 < argc) {
      nodesPath = argv[++i];
    } else if (arg == "--tls-roots" && i + 1 < argc) {
      rootsPath = argv[++i];
    } else if (arg == "--account" && i + 1 < argc) {
      accountPath = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (nodesPath.empty()) return usage();

  std::ifstream file(nodesPath);
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  const auto nodes = demo::parseNodeSide(text.str(), &error);
  if (!file || !nodes) {
    std::fprintf(stderr, "demo manager: cannot use node file %s: %s\n", nodesPath.c_str(),
                 file ? error.c_str() : std::strerror(errno));
    return 1;
  }

  // Signals are taken by sigwait below, so every server thread keeps them blocked.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testmanager::Options options;
  options.port = uint16_t(port);
  options.sessionChecks = true;
  if (!rootsPath.empty()) {
    options.transport = testmanager::Transport::tls;
    std::ofstream roots(rootsPath, std::ios::trunc);
    roots << testmanager::TestManager::rootCertificates();
    if (!roots.flush()) {
      std::fprintf(stderr, "demo manager: cannot write %s\n", rootsPath.c_str());
      return 1;
    }
  }
  testmanager::TestManager manager(options);
  testmanager::SignInBook book(manager);
  const demo::Secrets secrets = demo::makeSecrets();
  demo::install(manager, book, *nodes, demo::machineNodeGate(*nodes), secrets);
  if (!manager.start(&error)) {
    std::fprintf(stderr, "demo manager: cannot listen on 127.0.0.1:%ld (is a demo already running?): %s\n", port,
                 error.c_str());
    return 1;
  }
  if (!accountPath.empty() && !writePrivate(accountPath, demo::accountFile(secrets, manager.address()))) {
    std::fprintf(stderr, "demo manager: cannot write %s: %s\n", accountPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("demo manager: listening on %s\n", manager.address().c_str());
  std::fflush(stdout);
  int signo = 0;
  sigwait(&stop, &signo);
  manager.stop();
  return 0;
}
