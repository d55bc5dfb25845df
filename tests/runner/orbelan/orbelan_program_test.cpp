// The program as a user starts it, offscreen with a home folder of its own: it
// draws its first frame, also on a session bus that never answers, and SIGTERM or
// SIGINT end it with code 0 after the store reached its file. The network-usage
// functions are in its dynamic symbol table.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>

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
