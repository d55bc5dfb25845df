// Invitation links through the real program, offscreen, with the test manager on
// loopback as the current manager: signed out, the link a first start was given and
// the link a second start hands to the running instance; signed in, a link the
// desktop opens with `gio open`. Each reaches the manager as an InvitationPreview with its code, and
// neither the code nor the link shows up in the program's output or log files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/runner/orbelan/program_home.h"
#include "tests/support/test_manager/test_manager.h"
#include "tests/tunnel_service/service/service_process.h"

namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;

constexpr const char* kFirstFrame = "orbelan: first frame";

class OrbelanLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(manager.start(&error)) << error;
    pb::User::Info account;
    account.set_accountid("acct-links");
    manager.on("UserGet").reply(testmanager::Reply::answer(account));
  }

  // What an earlier run left: the manager it joined, the current one at start, and,
  // when `signedIn`, a session (an older version's file still held the tokens).
  void writeStore(bool signedIn) {
    QJsonObject contents{{"last_connection", QString::fromStdString(manager.address())}};
    if (signedIn) {
      const auto tokens = manager.sessions().issue("acct-links");
      contents.insert("accessToken", QString::fromStdString(tokens.accessToken));
      contents.insert("refreshToken", QString::fromStdString(tokens.refreshToken));
    }
    QDir().mkpath(home.path("data/orbelan/store"));
    QFile store(home.storeFile());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(QJsonDocument(contents).toJson());
  }

  std::string link(const std::string& rawCode) const {
    return "orbelan://invite?v=2&code=" + rawCode + "&manager=" + manager.address();
  }

  // Whether the manager was asked for a preview of `code` within `timeout`.
  bool previewed(const std::string& code, std::chrono::milliseconds timeout = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& call : manager.calls("InvitationPreview")) {
        if (call.request<pb::Invitation::Code>().code() == code) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Whether the program shows the control `id` within `timeout`, asked over its
  // inspection socket.
  static bool shown(const std::string& socketPath, const std::string& id, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
      std::string answer;
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request = "find " + id + "\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
          char c = 0;
          while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
        }
      }
      if (fd >= 0) ::close(fd);
      if (answer.rfind("ok", 0) == 0) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The calls the manager saw, in order, for a failure's message.
  std::string rpcs() const {
    std::string names;
    for (const auto& call : manager.calls()) names += call.rpc + " ";
    return names + "\n";
  }

  // Every file the program wrote under its home, with its contents.
  std::vector<std::pair<QString, QByteArray>> writtenFiles() const {
    std::vector<std::pair<QString, QByteArray>> files;
    QDirIterator it(home.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) files.emplace_back(file.fileName(), file.readAll());
    }
    return files;
  }

  // Neither text appears in any output or any log file; a signed-in run has written one.
  void expectNowhere(const std::vector<std::string>& secrets, const std::vector<const std::string*>& outputs,
                     bool logFileWritten) const {
    bool sawLogFile = false;
    for (const auto& [name, contents] : writtenFiles()) {
      if (!name.contains("/logs/")) continue;
      sawLogFile = true;
      for (const std::string& secret : secrets) {
        EXPECT_FALSE(contents.contains(QByteArray::fromStdString(secret))) << name.toStdString() << ": " << secret;
      }
    }
    EXPECT_EQ(sawLogFile, logFileWritten);
    for (const std::string* output : outputs) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(output->find(secret), std::string::npos) << secret << " in:\n" << *output;
      }
    }
  }

  testsupport::ProgramHome home;
  testmanager::TestManager manager;
};

TEST_F(OrbelanLinks, SignedOutTheStartLinkAndASecondStartsLinkReachTheManager) {
  writeStore(false);
  testsupport::ServiceProcess first(ORBELAN_PATH, {link("Launch-7Q2x")}, home.env());
  ASSERT_TRUE(first.started());
  EXPECT_TRUE(previewed("Launch-7Q2x")) << first.output();

  testsupport::ServiceProcess second(ORBELAN_PATH, {link("Handed-K9v4")}, home.env());
  EXPECT_EQ(second.waitExit(30s), 0) << second.output();
  EXPECT_TRUE(previewed("Handed-K9v4")) << first.output();

  first.sendSignal(SIGTERM);
  EXPECT_EQ(first.waitExit(30s), 0) << first.output();
  expectNowhere({"Launch-7Q2x", "Handed-K9v4", "orbelan://", "invite?"}, {&first.output(), &second.output()},
                /*logFileWritten=*/false);
}

TEST_F(OrbelanLinks, SignedInGioOpenHandsTheLinkUnchangedToTheRunningInstance) {
  const QString gio = QStandardPaths::findExecutable("gio");
  if (gio.isEmpty()) GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
  // The program's desktop entry as installed, naming this build, and the user's
  // choice of it for both link schemes.
  QFile shipped(ORBELAN_DESKTOP_ENTRY);
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  QByteArray entry = shipped.readAll();
  ASSERT_TRUE(entry.contains("Exec=orbelan %u"));
  entry.replace("Exec=orbelan %u", QByteArray("Exec=") + ORBELAN_PATH + " %u");
  QDir().mkpath(home.path("data/applications"));
  QFile installed(home.path("data/applications/orbelan.desktop"));
  ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
  installed.write(entry);
  installed.close();
  QDir().mkpath(home.path("config"));
  QFile choice(home.path("config/mimeapps.list"));
  ASSERT_TRUE(choice.open(QIODevice::WriteOnly));
  choice.write("[Default Applications]\nx-scheme-handler/orbelan=orbelan.desktop\n"
               "x-scheme-handler/yarv=orbelan.desktop\n");
  choice.close();

  writeStore(true);
  auto env = home.env();
  const std::string inspectSocket = home.path("runtime/inspect.sock").toStdString();
  env["ORBELAN_UI_INSPECT_SOCKET"] = inspectSocket;
  testsupport::ServiceProcess first(ORBELAN_PATH, {}, env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForOutput(kFirstFrame, 60s)) << first.output();

  // "+" is a blank and "%2B" a plus once the application decodes the query.
  testsupport::ServiceProcess open(gio.toStdString(), {"open", link("Gio+Z7%2Bq%20w")}, home.env());
  EXPECT_EQ(open.waitExit(30s), 0) << open.output();
  EXPECT_TRUE(previewed("Gio Z7+q w")) << rpcs() << first.output() << open.output();
  // The answer is in when the card shows: stopped before, the program would quit with
  // the call still out.
  EXPECT_TRUE(shown(inspectSocket, "invitation.dialog")) << first.output();

  first.sendSignal(SIGTERM);
  EXPECT_EQ(first.waitExit(30s), 0) << first.output();
  expectNowhere({"Gio+Z7", "Gio Z7", "Z7+q", "Z7%2Bq", "orbelan://", "invite?"}, {&first.output(), &open.output()},
                /*logFileWritten=*/true);
}

}  // namespace
