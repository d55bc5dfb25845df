// Two real runner processes with a stand-in application, each test in its own
// runtime folder: links handed over from a second start, the window brought
// forward, starts during the first one's start-up, and lock failures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "runner/single_instance/handover_frame.h"
#include "runner/single_instance/handover_server.h"
#include "tests/runner/host/runner_process.h"

namespace {

using testsupport::RunnerProcess;
using namespace std::chrono_literals;

// The lock and the socket both live in the folder "orbelan" below the temporary one, so a test
// never meets the instance of another test or one the user is running. The fixture does not create
// that folder; tests that need it beforehand make it themselves.
class HandOverProcessTest : public ::testing::Test {
 protected:
  QString runtime() const { return dir_.path(); }
  QString folder() const { return dir_.path() + "/orbelan"; }
  std::string socketPath() const { return (folder() + "/runner.sock").toStdString(); }

  static QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> values) {
    QProcessEnvironment e;
    for (const auto& [k, v] : values) e.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return e;
  }

  QTemporaryDir dir_;
};

// Whether `user` may run `program`: a clone under a folder closed to others
// (a home of mode 0700) keeps every other user from the build.
bool userCanRun(uid_t user, const QString& program) {
  const QByteArray path = program.toUtf8();
  // The change of user is made in a child because a process that has given up root this way cannot
  // take it back, and the test process still needs it.
  const pid_t child = ::fork();
  // Without a child nothing could be tried, and the answer no makes the caller skip its test.
  if (child < 0) return false;
  if (child == 0) {
    // The group goes first: after setuid() the process would no longer have the right to change
    // it. _exit() leaves without running the exit handlers copied from the test process.
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
    ::_exit(::access(path.constData(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so it is taken up again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes 1 (no access) and 2 (could not change user) both count as no, and so does a child
  // ended by a signal.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HandOverProcessTest, SecondStartHandsItsLinkToTheListeningApplicationAndEndsWithZero) {
  RunnerProcess first(runtime(), {});
  // The second start must come after this line. A link that arrives earlier would be given as the
  // answer to startListening and not as onUri.
  ASSERT_TRUE(first.waitForLine("startListening: null")) << first.standardError().toStdString();

  // The first argument is no link and the last one is a second link, so the runner has to pick the
  // middle one.
  RunnerProcess second(runtime(), {"--flag", "orbelan://invite?code=ABC", "yarv://open?v=2"});
  EXPECT_EQ(second.waitForExit(), 0) << second.standardError().toStdString();
  // The first link only; the second start opened no window of its own.
  EXPECT_TRUE(first.waitForLine("onUri: orbelan://invite?code=ABC"));
  EXPECT_FALSE(second.hasLine("ready"));
  EXPECT_FALSE(first.hasLine("onUri: yarv://open?v=2"));
}

TEST_F(HandOverProcessTest, LinkHandedOverBeforeTheApplicationListensAnswersStartListening) {
  const QString listen = dir_.path() + "/listen-now";
  RunnerProcess first(runtime(), {"yarv://open?v=launch"},
                      env({{"RUNNER_TEST_LISTEN_WHEN", listen.toUtf8().constData()}}));
  ASSERT_TRUE(first.waitForLine("ready")) << first.standardError().toStdString();
  EXPECT_TRUE(first.hasLine("arguments: yarv://open?v=launch"));

  RunnerProcess second(runtime(), {"orbelan://invite?code=EARLY"});
  // Exit code 0 before the application listens shows that the first runner acknowledges the link
  // and keeps it by itself, without waiting for the application.
  EXPECT_EQ(second.waitForExit(), 0) << second.standardError().toStdString();
  // Creating the file is the signal to start listening; its content does not matter, and the
  // temporary QFile closes it at once.
  ASSERT_TRUE(QFile(listen).open(QIODevice::WriteOnly));
  // The forwarded link wins over the launch link, which waits for the next ask.
  EXPECT_TRUE(first.waitForLine("startListening: orbelan://invite?code=EARLY"));
  EXPECT_FALSE(first.hasLine("onUri: orbelan://invite?code=EARLY"));
}

TEST_F(HandOverProcessTest, StartWithoutALinkBringsTheHiddenWindowBack) {
  RunnerProcess first(runtime(), {}, env({{"RUNNER_TEST_HIDE", "1"}}));
  ASSERT_TRUE(first.waitForLine("hidden")) << first.standardError().toStdString();
  // The window may have been shown before it was hidden, so the test counts from here instead of
  // expecting a fixed number.
  const auto shownBefore = first.lines().count("shown");

  RunnerProcess second(runtime(), {});
  EXPECT_EQ(second.waitForExit(), 0) << second.standardError().toStdString();
  ASSERT_TRUE(first.waitForLine("startListening: null"));
  // The line "never" is not expected from the runner, so waiting for it for 50 ms is just a way to
  // take in output. The loop ends with the next "shown" or after five seconds.
  QElapsedTimer waited;
  waited.start();
  while (first.lines().count("shown") == shownBefore && waited.elapsed() < 5000) first.waitForLine("never", 50ms);
  EXPECT_EQ(first.lines().count("shown"), shownBefore + 1);
  // Bringing the window forward carries no link, so the application must not hear of one.
  for (const QString& line : first.lines()) EXPECT_FALSE(line.startsWith("onUri"));
}

TEST_F(HandOverProcessTest, StartDuringTheFirstOnesStartUpIsRetriedUntilItListens) {
  // This test plays the first instance: it holds the lock and listens only later.
  ASSERT_EQ(::mkdir(folder().toUtf8().constData(), 0700), 0);
  // flock() belongs to this open file, so the lock holds until the descriptor is closed, and the
  // runner's own open of the same path cannot take it.
  const int lock = ::open((folder() + "/runner.lock").toUtf8().constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  std::vector<std::optional<std::string>> frames;
  // The server lives in the test process, so its callback can fill the list while the loops below
  // wait on the second process.
  runner::HandOverServer server([&](std::optional<std::string> link) { frames.push_back(std::move(link)); });
  RunnerProcess second(runtime(), {"yarv://open?v=late"});
  // One clock serves both loops. For the first 700 ms nobody listens and the second start must
  // keep trying; the server then appears well inside the three seconds after which a start gives
  // up.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 700) second.waitForLine("never", 20ms);
  ASSERT_EQ(second.process().state(), QProcess::Running) << "gave up too early";
  // listen() answers with an empty string on success and otherwise with the reason, which the
  // failed comparison prints.
  ASSERT_EQ(server.listen(socketPath()), "");
  while (frames.empty() && clock.elapsed() < 6000) second.waitForLine("never", 20ms);

  EXPECT_EQ(second.waitForExit(), 0) << second.standardError().toStdString();
  // The start has tried several times, yet only one attempt reached a listener, so the link must
  // arrive once.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::optional<std::string>("yarv://open?v=late"));
  ::close(lock);
}

TEST_F(HandOverProcessTest, StartGivesUpAfterThreeSecondsWhenNobodyEverListens) {
  ASSERT_EQ(::mkdir(folder().toUtf8().constData(), 0700), 0);
  const int lock = ::open((folder() + "/runner.lock").toUtf8().constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // The clock starts before the process does, so the measured time includes its launch. The bound
  // of 2900 ms leaves 100 ms below the three seconds for timer rounding.
  QElapsedTimer clock;
  clock.start();
  RunnerProcess second(runtime(), {"yarv://open?v=lost"});
  EXPECT_EQ(second.waitForExit(), 1);
  EXPECT_GE(clock.elapsed(), 2900);
  EXPECT_TRUE(second.standardError().contains("hand-over failed")) << second.standardError().toStdString();
  ::close(lock);
}

TEST_F(HandOverProcessTest, DestroyingTheWindowEndsTheProgramWithZero) {
  RunnerProcess first(runtime(), {}, env({{"RUNNER_TEST_CLOSE_MS", "100"}}));
  ASSERT_TRUE(first.waitForLine("ready")) << first.standardError().toStdString();
  EXPECT_EQ(first.waitForExit(), 0);
}

TEST_F(HandOverProcessTest, ApplicationThatDoesNotStartEndsWithOne) {
  RunnerProcess first(runtime(), {}, env({{"RUNNER_TEST_FAIL_START", "1"}}));
  EXPECT_EQ(first.waitForExit(), 1);
  EXPECT_TRUE(first.standardError().contains("did not start")) << first.standardError().toStdString();
  EXPECT_FALSE(first.hasLine("ready"));
}

// A raw client of the same user sends frames the runner must not take as links; a
// good frame afterwards still arrives, alone.
std::string frame(std::uint32_t code, std::uint32_t length, const std::string& payload) {
  // Builds code, length and payload by hand, with both numbers least significant byte first: a
  // length of 17 becomes 11 00 00 00 in hex. The length is passed separately from the payload so
  // that a row can state one that does not match.
  std::string bytes;
  for (std::uint32_t v : {code, length})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return bytes + payload;
}

// Sends `bytes` and answers whether the runner acknowledged them.
bool sendRaw(const std::string& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the copy stops one byte short of its end, so the path stays
  // terminated. A longer path would be cut, and the connection would then fail.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // A failed connection looks the same as a refused frame. The good frame at the end of
    // BadFramesGiveNoLink is what shows that the runner was reachable.
    return false;
  }
  // The runner may close the connection while bytes are still being sent; without MSG_NOSIGNAL
  // that would raise SIGPIPE and end the test program. The count is ignored because the
  // acknowledgement decides.
  [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Limits the read to two seconds, so a runner that neither answers nor closes gives a false
  // result and not a hanging test.
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char ack = 0;
  // recv() gives 0 when the runner closes the connection and -1 on a timeout or error; both count
  // as not acknowledged, and so does a byte of another value.
  const bool acknowledged = ::recv(fd, &ack, 1, 0) == 1 && ack == runner::kHandOverAck;
  ::close(fd);
  return acknowledged;
}

TEST_F(HandOverProcessTest, BadFramesGiveNoLink) {
  RunnerProcess first(runtime(), {});
  ASSERT_TRUE(first.waitForLine("startListening: null")) << first.standardError().toStdString();

  struct Case {
    const char* name;
    std::string bytes;
    // Acknowledged means that the frame was well formed, not that it held a link: a bare NUL or a
    // text without a known prefix is taken and yields nothing.
    bool acknowledged;
  };
  const std::string link = "yarv://open?v=bad";
  const Case cases[] = {
      {"another code", frame(0x56524159, static_cast<std::uint32_t>(link.size() + 1), link + '\0'), false},
      {"length 0", frame(runner::kHandOverCode, 0, ""), false},
      {"not UTF-8", frame(runner::kHandOverCode, 33, std::string("orbelan://invite?code=Bad\xff" "MARK29") + '\0'), false},
      {"length 1", frame(runner::kHandOverCode, 1, std::string(1, '\0')), true},
      {"no link prefix", frame(runner::kHandOverCode, 17, std::string("https://evil.com") + '\0'), true},
      {"other case", frame(runner::kHandOverCode, 12, std::string("Yarv://open") + '\0'), true},
      {"oversize", frame(runner::kHandOverCode, runner::kMaxHandOverLength + 1, link), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sendRaw(socketPath(), c.bytes), c.acknowledged) << c.name;
  }
  // The length counts the NUL: n + 1 gives exactly the n bytes of the link.
  EXPECT_TRUE(sendRaw(socketPath(), runner::encodeHandOverFrame("yarv://open?v=good")));
  ASSERT_TRUE(first.waitForLine("onUri: yarv://open?v=good"));
  // The good link was sent last and has arrived, so a link wrongly taken from an earlier frame
  // would be among these lines too.
  QStringList links;
  for (const QString& line : first.lines())
    if (line.startsWith("onUri")) links << line;
  EXPECT_EQ(links, QStringList{"onUri: yarv://open?v=good"});
}

// Lock and folder troubles other than a running instance end with 1 and say why.
struct LockFailure {
  const char* name;
  // Gets the path of a folder that does not exist yet and puts the trouble in its place.
  std::function<void(const QString& folder)> prepare;
  const char* cause;
};

TEST_F(HandOverProcessTest, FolderTroublesEndWithOneAndAMessage) {
  // The mode given to mkdir() is reduced by the umask, so the first row sets 0777 with chmod(). In
  // the second row the link leads to a real folder, so the runner can only refuse it by looking at
  // the link itself.
  const LockFailure cases[] = {
      {"open to others", [](const QString& f) { ::mkdir(f.toUtf8().constData(), 0700), ::chmod(f.toUtf8().constData(), 0777); },
       "open to other users"},
      {"a link instead of a folder",
       [](const QString& f) { ::symlink("/tmp", f.toUtf8().constData()); }, "is not a folder"},
      {"lock is a folder",
       [](const QString& f) {
         ::mkdir(f.toUtf8().constData(), 0700);
         ::mkdir((f + "/runner.lock").toUtf8().constData(), 0700);
       },
       "cannot open the lock"},
  };
  for (const LockFailure& c : cases) {
    // Each row needs a runtime folder of its own, because the previous row has already put
    // something at the path "orbelan".
    QTemporaryDir runtimeDir;
    const QString f = runtimeDir.path() + "/orbelan";
    c.prepare(f);
    RunnerProcess start(runtimeDir.path(), {"yarv://open?v=1"});
    EXPECT_EQ(start.waitForExit(), 1) << c.name;
    EXPECT_TRUE(start.standardError().contains(c.cause)) << c.name << ": " << start.standardError().toStdString();
    // The refusal has to come before the application is started, not after its window has
    // appeared.
    EXPECT_FALSE(start.hasLine("ready")) << c.name;
  }
}

TEST_F(HandOverProcessTest, FolderOfAnotherOwnerEndsWithOne) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  // The mode is the accepted 0700, so the owner is the only thing left to object to.
  ASSERT_EQ(::mkdir(folder().toUtf8().constData(), 0700), 0);
  ASSERT_EQ(::chown(folder().toUtf8().constData(), 65534, 65534), 0);
  RunnerProcess start(runtime(), {});
  EXPECT_EQ(start.waitForExit(), 1);
  EXPECT_TRUE(start.standardError().contains("belongs to uid 65534")) << start.standardError().toStdString();
}

TEST_F(HandOverProcessTest, UnwritableFolderEndsWithOne) {
  // Root writes anywhere, so as root the start runs as another user whose folder it is.
  const bool root = ::getuid() == 0;
  // Root passes over the permission bits, so a folder without write permission would not stop it
  // from creating the lock.
  const uid_t user = root ? 65534 : ::getuid();
  if (root && !userCanRun(user, testsupport::runnerTestApp()))
    GTEST_SKIP() << "uid " << user << " cannot run " << testsupport::runnerTestApp().toStdString()
                 << ": a folder on its path is closed to other users";
  // With 0500 the owner can enter and list the folder but not create a file in it. The folder
  // passes the checks on mode and owner, and the start fails only at the lock.
  ASSERT_EQ(::mkdir(folder().toUtf8().constData(), 0500), 0);
  if (root) {
    // QTemporaryDir makes its folder with mode 0700 for the current user, so the other user could
    // not even reach the inner folder unless the outer one is his as well.
    ASSERT_EQ(::chown(runtime().toUtf8().constData(), user, user), 0);
    ASSERT_EQ(::chown(folder().toUtf8().constData(), user, user), 0);
  }
  // The user is changed in the started process only, the test itself stays root. Exit code 99
  // keeps a failed change apart from the 1 that the test expects.
  RunnerProcess start(runtime(), {}, {}, [root, user] {
    if (root && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(99);
  });
  EXPECT_EQ(start.waitForExit(), 1);
  EXPECT_TRUE(start.standardError().contains("cannot open the lock")) << start.standardError().toStdString();
}

TEST_F(HandOverProcessTest, PeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Only the peer check stands in the way here: folder and socket are open to all.
  ::chmod(runtime().toUtf8().constData(), 0755);
  // Stays empty only if the callback is never called; even a start without a link would add an
  // entry.
  std::vector<std::optional<std::string>> frames;
  runner::HandOverServer server([&](std::optional<std::string> link) { frames.push_back(std::move(link)); });
  ASSERT_EQ(server.listen(runtime().toStdString() + "/peer.sock"), "");
  ::chmod((runtime() + "/peer.sock").toUtf8().constData(), 0777);

  const pid_t child = ::fork();
  // The child tells its outcome by exit code: 3 for a failed change of user, 2 for no connection,
  // 1 for no byte received and 0 for an answer of any value.
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime().toStdString() + "/peer.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    const std::string bytes = runner::encodeHandOverFrame("yarv://open?v=intruder");
    [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Three seconds end the child's wait well before the parent's limit of eight, so a silent
    // server also leads to exit code 1.
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 0 : 1);
  }
  int status = 0;
  QElapsedTimer clock;
  clock.start();
  // The server is served by this process's event loop, so a blocking waitpid() would stop it from
  // handling the connection at all. WNOHANG returns 0 while the child is still running.
  while (::waitpid(child, &status, WNOHANG) == 0 && clock.elapsed() < 8000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // If the eight seconds run out, status is still 0, which reads as a normal exit with code 0 and
  // so fails the next check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "2: could not connect at all, 0: acknowledged";
  EXPECT_TRUE(frames.empty());
}

}  // namespace
