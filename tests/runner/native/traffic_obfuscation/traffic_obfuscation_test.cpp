#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "runner/native/traffic_obfuscation/traffic_obfuscation.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation_channel.h"
#include "ui_engine/channels/method_channel.h"

extern char** environ;

namespace runner::obfuscation {
namespace {

using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueMap;

struct Started {
  // Stays 0 when a log line does not parse, a value that must not reach kill().
  pid_t pid = 0;
  std::vector<std::string> argv;
};

class TrafficObfuscationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The variables below are inherited by the relays. FAKE_RELAY_IGNORE_TERM is cleared because
    // one test sets it and leaves it set, which would change the relays of later tests in the same
    // process.
    log_ = dir_.filePath("relay.log").toStdString();
    ::setenv("FAKE_RELAY_LOG", log_.c_str(), 1);
    ::unsetenv("FAKE_RELAY_IGNORE_TERM");
  }
  void TearDown() override {
    // A line read half-written has pid 0, which would be this test's own process group.
    for (const Started& s : startedSoFar())
      if (s.pid > 0) kill(s.pid, SIGKILL);
    // Strangers are children of this process and have to be reaped here. The wait has no limit and
    // the kills above go by the log, so a test that starts a stranger must wait for its log line
    // before it ends.
    for (pid_t pid : strangers_) waitpid(pid, nullptr, 0);
  }

  std::string recordPath() const { return dir_.filePath("runtime/obfuscation-processes").toStdString(); }
  std::unique_ptr<TrafficObfuscation> obfuscation(std::string program = FAKE_RELAY_PROGRAM) {
    return std::make_unique<TrafficObfuscation>(std::move(program), platform::makeProcessTracker(recordPath()));
  }

  // Reads the whole log anew on each call. A missing file means that nothing has started yet and
  // gives an empty list.
  std::vector<Started> startedSoFar() {
    std::vector<Started> list;
    QFile file(QString::fromStdString(log_));
    if (!file.open(QIODevice::ReadOnly)) return list;
    while (!file.atEnd()) {
      QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
      Started s;
      s.pid = line["pid"].toInt();
      for (const auto& word : line["argv"].toArray()) s.argv.push_back(word.toString().toStdString());
      list.push_back(s);
    }
    return list;
  }
  // Waits until `count` relays have said they are ready.
  std::vector<Started> waitForStarted(std::size_t count) {
    // After ten seconds it returns whatever is there, so a caller that needs the entries must
    // check the size.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (startedSoFar().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return startedSoFar();
  }
  // Starts the relay behind the tracker's back, as another user's copy would run.
  pid_t startStranger() {
    // An array, because posix_spawn takes argv as pointers to non-const characters.
    char program[] = FAKE_RELAY_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    strangers_.push_back(pid);
    return pid;
  }
  // Signal 0 delivers nothing; it only asks whether the pid exists and may be signalled.
  static bool alive(pid_t pid) { return kill(pid, 0) == 0 && platform::processStartTime(pid).has_value(); }
  static std::string text(const Result& result) {
    if (const auto* error = std::get_if<PlatformError>(&result)) return error->code + ": " + error->message;
    return std::get<std::string>(result);
  }

  QTemporaryDir dir_;
  std::string log_;
  std::vector<pid_t> strangers_;
};

TEST_F(TrafficObfuscationTest, StartsTheProgramWithTheEndpointAsOneArgument) {
  auto relay = obfuscation();
  // The spaces and the "--evil" are there to show that the endpoint is not split into words: it
  // must come out as one element of argv and not add an option.
  EXPECT_EQ(text(relay->start(Value(ValueMap{{"endpoint", "relay host.example:4096 --evil"}}))),
            "Process started with endpoint: relay host.example:4096 --evil");
  // The start answers before the relay has necessarily written its line, hence the wait.
  std::vector<Started> started = waitForStarted(1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, (std::vector<std::string>{"-c", "-l", "127.0.0.1:50001", "-r",
                                                       "relay host.example:4096 --evil", "--raw-mode", "faketcp",
                                                       "--cipher-mode", "xor", "--fix-gro"}));
  EXPECT_EQ(text(relay->stop()), "Traffic obfuscation stopped");
  // Checked without waiting: stop() returns only once the process is gone.
  EXPECT_FALSE(alive(started[0].pid));
}

TEST_F(TrafficObfuscationTest, RefusedCallsStartNothing) {
  struct Case {
    Value arguments;
    std::string program;
    std::string answer;
  };
  const std::string missing = dir_.filePath("native/udp2raw_mp").toStdString();
  // The cases go from the outside in: arguments that are no map, a map without the endpoint, an
  // endpoint that is a number instead of a string, then a good endpoint with no file at the
  // program's path, and with a directory there.
  const Case cases[] = {
      {Value("1.2.3.4:443"), FAKE_RELAY_PROGRAM, "INVALID_ARGUMENT: Invalid arguments"},
      {Value(ValueMap{}), FAKE_RELAY_PROGRAM, "MISSING_PARAMETER: Missing endpoint parameter"},
      {Value(ValueMap{{"endpoint", 443}}), FAKE_RELAY_PROGRAM, "MISSING_PARAMETER: Missing endpoint parameter"},
      {Value(ValueMap{{"endpoint", "1.2.3.4:443"}}), missing,
       "FILE_NOT_FOUND: udp2raw_mp.exe not found in native directory: no program file at " + missing},
      {Value(ValueMap{{"endpoint", "1.2.3.4:443"}}), dir_.path().toStdString(),
       "FILE_NOT_FOUND: udp2raw_mp.exe not found in native directory: no program file at " +
           dir_.path().toStdString()},
  };
  for (const Case& c : cases) EXPECT_EQ(text(obfuscation(c.program)->start(c.arguments)), c.answer);

  // A program file that cannot be run answers the errno of the failed start.
  QFile plain(dir_.filePath("not-executable"));
  // Opening for writing creates the file without execute permission. Starting it fails with
  // EACCES, which is 13 on Linux, even for root.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_EQ(text(obfuscation(plain.fileName().toStdString())->start(Value(ValueMap{{"endpoint", "1.2.3.4:443"}}))),
            "LAUNCH_FAILED: Failed to start process. Error code: 13");

  // Gives a relay started by mistake the time to write its line. The stop after it shows that the
  // failed launch left nothing in the record either.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(startedSoFar().empty());
  EXPECT_EQ(text(obfuscation()->stop()), "No running traffic obfuscation process found");
}

TEST_F(TrafficObfuscationTest, StopSignalsOnlyTrackedProcessesAndKillsOneThatIgnoresSigterm) {
  pid_t stranger = startStranger();
  auto relay = obfuscation();
  // This relay starts before the variable is set and ends on SIGTERM; the next one inherits the
  // variable and has to be killed. Swapping these lines would lose one of the two cases.
  relay->start(Value(ValueMap{{"endpoint", "a:1"}}));
  ::setenv("FAKE_RELAY_IGNORE_TERM", "1", 1);
  relay->start(Value(ValueMap{{"endpoint", "b:2"}}));
  // Waits for the stranger as well as both relays. A relay that is not ready might not ignore
  // SIGTERM yet, and the forced kill would go untested.
  std::vector<Started> started = waitForStarted(3);
  ASSERT_EQ(started.size(), 3u);

  // A later runner finds both in the record.
  EXPECT_EQ(text(obfuscation()->stop()), "Traffic obfuscation stopped");
  for (const Started& s : started) {
    // Found by pid, since the order of the lines in the log depends on which process was ready
    // first.
    if (s.pid == stranger) continue;
    // Element 4 of the logged arguments is the endpoint, which names the relay that survived.
    EXPECT_FALSE(alive(s.pid)) << s.argv.at(4);
    // -1 means there is no such child any more. A relay still running would give 0, and one that
    // had ended but was not reaped would give its pid.
    EXPECT_EQ(waitpid(s.pid, nullptr, WNOHANG), -1);  // reaped
  }
  EXPECT_TRUE(alive(stranger));
  // The object that started both relays finds nothing either, after another one has stopped them.
  EXPECT_EQ(text(relay->stop()), "No running traffic obfuscation process found");
  EXPECT_TRUE(alive(stranger));
}

TEST_F(TrafficObfuscationTest, ARecordedPidWithAnotherStartTimeIsLeftAlone) {
  pid_t stranger = startStranger();
  waitForStarted(1);
  unsigned long long start = platform::processStartTime(stranger).value();
  // The record's directory does not exist until something creates it, and QFile does not.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("runtime")));
  QFile record(QString::fromStdString(recordPath()));
  ASSERT_TRUE(record.open(QIODevice::WriteOnly));
  // A record line is the pid, a space and the start time. With pid 4321 started at 9000 this
  // writes "4321 9001": the pid is alive but belongs to another process than the recorded one, as
  // when the system reuses a number.
  record.write(QByteArray::number(stranger) + ' ' + QByteArray::number(start + 1) + '\n');
  // Closing flushes the line to disk before stop() reads the file.
  record.close();

  EXPECT_EQ(text(obfuscation()->stop()), "No running traffic obfuscation process found");
  EXPECT_TRUE(alive(stranger));
}

TEST_F(TrafficObfuscationTest, TheChannelAnswersStartAndStop) {
  static int argc = 1;
  static char name[] = "traffic_obfuscation_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  uiengine::BinaryMessenger runnerSide;
  uiengine::BinaryMessenger applicationSide;
  uiengine::BinaryMessenger::link(runnerSide, applicationSide);
  registerTrafficObfuscationChannel(runnerSide, std::shared_ptr<TrafficObfuscation>(obfuscation()));
  uiengine::MethodChannel channel(applicationSide, kTrafficObfuscationChannel);
  auto call = [&](const char* method, Value arguments) {
    std::optional<uiengine::MethodResult> result;
    // The callback holds a reference to the local result, so the loop below has to run until the
    // reply is in.
    channel.invokeMethod(method, arguments, [&](uiengine::MethodResult r) { result = std::move(r); });
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return *result;
  };
  EXPECT_EQ(call("startObfuscation", Value(ValueMap{{"endpoint", "h:1"}})).value(),
            Value("Process started with endpoint: h:1"));
  // The relay's line must be in the log before the test goes on, as TearDown finds leftover relays
  // only there.
  waitForStarted(1);
  EXPECT_EQ(call("stopObfuscation", Value()).value(), Value("Traffic obfuscation stopped"));
  // A null value is no map, so this is an invalid argument and not a missing parameter.
  uiengine::MethodResult refused = call("startObfuscation", Value());
  EXPECT_EQ(refused.error().code, "INVALID_ARGUMENT");
  EXPECT_TRUE(call("StopObfuscation", Value()).isNotImplemented());
}

}  // namespace
}  // namespace runner::obfuscation
