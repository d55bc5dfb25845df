#include "tests/support/fake_logind/fake_logind.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace testsupport {

PrivateBus::PrivateBus() {
  char folder[] = "/tmp/orbelan-bus-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  std::string socket = folder_ + "/bus";
  std::string addressOption = "--address=unix:path=" + socket;
  const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", addressOption.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int err = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    pid_ = -1;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat info {};
  while (stat(socket.c_str(), &info) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  address_ = "unix:path=" + socket;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) {
    unlink((folder_ + "/bus").c_str());
    rmdir(folder_.c_str());
  }
}

FakeLogind::FakeLogind(const std::string& address, bool ownName) {
  static std::atomic<unsigned> counter = 0;
  connectionName_ = QStringLiteral("fake-logind-%1").arg(counter++);
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address), connectionName_);
  ok_ = connection.isConnected() && (!ownName || connection.registerService(QStringLiteral("org.freedesktop.login1")));
}

FakeLogind::~FakeLogind() { QDBusConnection::disconnectFromBus(connectionName_); }

void FakeLogind::emitPrepareForSleep(bool sleeping) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  QDBusConnection(connectionName_).send(signal);
}

}  // namespace testsupport
