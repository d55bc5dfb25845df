// The program as a user starts it, offscreen with a home folder of its own: it
// draws its first frame, also on a session bus that never answers (offscreen and on
// a real X server, where Qt's accessibility bridge would wait on it), and SIGTERM or
// SIGINT end it with code 0 after the store reached its file. The network-usage
// functions are in its dynamic symbol table.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <map>
#include <string>

#include "tests/runner/orbelan/program_home.h"
#include "tests/support/private_bus/unanswered_socket.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kFirstFrame = "orbelan: first frame";

class OrbelanProgram : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const { return home.env(); }
  QString storeFile() const { return home.storeFile(); }

  testsupport::ProgramHome home;
};

TEST_F(OrbelanProgram, EndsWithCodeZeroAndAWrittenStoreOnEitherStopSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo == SIGTERM ? "SIGTERM" : "SIGINT");
    QFile::remove(storeFile());
    testsupport::ServiceProcess program(ORBELAN_PATH, {}, env());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForOutput(kFirstFrame, 60s)) << program.output();
    program.sendSignal(signo);
    EXPECT_EQ(program.waitExit(30s), 0) << program.output();
    EXPECT_TRUE(QFile::exists(storeFile())) << program.output();
  }
}

TEST_F(OrbelanProgram, ASecondStartHandsItsLinkOverAndEndsWithZero) {
  testsupport::ServiceProcess first(ORBELAN_PATH, {}, env());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForOutput(kFirstFrame, 60s)) << first.output();
  testsupport::ServiceProcess second(ORBELAN_PATH, {"orbelan://invite?code=ABC123"}, env());
  EXPECT_EQ(second.waitExit(30s), 0) << second.output();
  EXPECT_EQ(second.output().find(kFirstFrame), std::string::npos);
  // The first instance runs on and still stops cleanly.
  first.sendSignal(SIGTERM);
  EXPECT_EQ(first.waitExit(30s), 0) << first.output();
}

TEST_F(OrbelanProgram, RegistersTheTunnelPluginBesideTheRunnersOwn) {
  testsupport::ServiceProcess program(ORBELAN_PATH, {}, env());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForOutput(kFirstFrame, 60s)) << program.output();
  const std::string output = program.output();
  const auto line = output.find("Registered plug-ins: ");
  ASSERT_NE(line, std::string::npos) << output;
  const std::string names = output.substr(line, output.find('\n', line) - line);
  EXPECT_NE(names.find("tunnel_plugin"), std::string::npos) << names;
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(30s), 0) << program.output();
}

// A session bus that takes the connection and never answers, as a stopped bus
// daemon does: the secret store counts as absent for this start after its short
// wait and says so, the tokens stay in memory, and the window comes without the
// unlock prompt's long wait.
TEST_F(OrbelanProgram, AFrozenSessionBusCostsTheSecretStoreNotTheWindow) {
  testsupport::UnansweredSocket frozen(testsupport::UnansweredSocket::Name::path);
  ASSERT_TRUE(frozen.ok());
  auto environment = env();
  environment["DBUS_SESSION_BUS_ADDRESS"] = frozen.address();
  testsupport::ServiceProcess program(ORBELAN_PATH, {}, environment);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForOutput(kFirstFrame, 30s)) << program.output();
  const std::string output = program.output();
  EXPECT_NE(output.find("did not answer within 3 s"), std::string::npos) << output;
  EXPECT_NE(output.find("kept in memory for this run only"), std::string::npos) << output;
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(30s), 0) << program.output();
}

// An X server of the test's own (Xvfb); its display name, empty when it did not start.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string fd = std::to_string(fds[1]);
      ::close(fds[0]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the number and the line end apart: read the whole line.
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The program's windows that the X server shows (mapped and viewable), by xdotool.
std::string shownWindows(const std::string& display) {
  const std::string command = "DISPLAY=" + display + " xdotool search --onlyvisible --class orbelan 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string windows;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) windows.append(buffer, n);
  ::pclose(pipe);
  return windows;
}

// On an X server Qt's accessibility bridge connects to the session bus on the main
// thread with no bound: a frozen bus is found out before Qt starts, said once, and
// replaced for the run, so the window is on the screen in seconds, not never.
TEST_F(OrbelanProgram, OnAnXServerAFrozenSessionBusCostsTheWindowSecondsOnly) {
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  testsupport::UnansweredSocket frozen(testsupport::UnansweredSocket::Name::path);
  ASSERT_TRUE(frozen.ok());
  auto environment = env();
  environment["DBUS_SESSION_BUS_ADDRESS"] = frozen.address();
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["DISPLAY"] = server.display();
  testsupport::ServiceProcess program(ORBELAN_PATH, {}, environment);
  ASSERT_TRUE(program.started());
  // The bus's 3 s and the start; the bridge alone would wait without end.
  ASSERT_TRUE(program.waitForOutput(kFirstFrame, 20s)) << program.output();
  QElapsedTimer shown;
  shown.start();
  while (shownWindows(server.display()).empty() && shown.elapsed() < 5000) ::usleep(50'000);
  EXPECT_FALSE(shownWindows(server.display()).empty()) << "no window of the program is mapped";
  const std::string output = program.output();
  EXPECT_NE(output.find("did not answer within 3 s; the screen reader bridge, the secret store and the "
                        "input-method switch are off for this run"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("kept in memory for this run only"), std::string::npos) << output;
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(30s), 0) << program.output();
}

TEST(OrbelanExports, TheNetworkUsageFunctionsAreInTheDynamicSymbolTable) {
  // glibc does not dlopen a position-independent executable; read the table.
  const std::string command = std::string("nm -D --defined-only '") + ORBELAN_PATH + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) symbols.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_NE(symbols.find(" T GetNetworkUsage\n"), std::string::npos) << symbols.size();
  EXPECT_NE(symbols.find(" T ResetNetworkHistory\n"), std::string::npos);
}

}  // namespace
