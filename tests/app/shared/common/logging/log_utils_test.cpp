// The application log end to end on virtual time: levels and targets, the pending
// buffer, the duplicate filter, account and zero-log switching with the calls the
// tunnel plug-in receives, files, reading back and the planted-link guard.
#include "app/shared/common/logging/log_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/qt_message_hook.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "tests/app/shared/common/logging/qstring_printer.h"
#include "tests/app/shared/common/logging/scoped_time_zone.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"

namespace app {
namespace {

using testsupport::FakePlugin;
using uiengine::Value;
using uiengine::ValueMap;
using namespace std::chrono_literals;

class LogUtilsTest : public ::testing::Test {
 protected:
  LogUtilsTest() : zone_("UTC") {
    uiengine::BinaryMessenger::link(app_, runner_);
    // 2026-01-01 09:15:02.117 UTC.
    loop_.clock().setWallTime(QDateTime(QDate(2026, 1, 1), QTime(9, 15, 2, 117), Qt::UTC));
    logs_ = std::make_unique<LogUtils>(LogUtils::Options{dir_.path() + "/logs", &store_, &app_});
  }
  ~LogUtilsTest() override {
    logs_->waitForFileWrites();
    loop_.drain();
  }

  // Runs a task to its end: the writer thread's replies arrive as posted events,
  // so the writer is waited for and the loop drained in turns.
  void run(kit::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto runner = finish(std::move(task), done);
    settle([&] { return *done; });
    EXPECT_TRUE(*done) << "task still waiting";
  }
  template <typename T>
  T get(kit::Task<T> task) {
    auto value = std::make_shared<std::optional<T>>();
    auto runner = capture(std::move(task), value);
    settle([&] { return value->has_value(); });
    EXPECT_TRUE(value->has_value()) << "task still waiting";
    return value->has_value() ? **value : T{};
  }
  template <typename Done>
  void settle(Done done) {
    for (int turn = 0; turn < 50 && !done(); ++turn) {
      logs_->waitForFileWrites();
      loop_.drain();
    }
  }
  static QCoro::Task<void> finish(kit::Task<void> task, std::shared_ptr<bool> done) {
    co_await task;
    *done = true;
  }
  template <typename T>
  static QCoro::Task<void> capture(kit::Task<T> task, std::shared_ptr<std::optional<T>> value) {
    T result = co_await task;
    value->emplace(std::move(result));
  }

  void enable(const QString& account) { run(logs_->setLoggingEnabled(true, account)); }
  QString todayFile(const QString& account) const {
    return logAccountFolder(logs_->logRoot(), account) + "/yarv-20260101.txt";
  }
  QString fileText(const QString& account) {
    logs_->waitForFileWrites();
    QFile file(todayFile(account));
    if (!file.open(QIODevice::ReadOnly)) {
      return QString();
    }
    return QString::fromUtf8(file.readAll());
  }

  ScopedTimeZone zone_;
  QTemporaryDir dir_;
  testsupport::VirtualLoop loop_;
  uiengine::BinaryMessenger app_;
  uiengine::BinaryMessenger runner_;
  // On the plug-in's own channel names: a call on any other name reaches no one.
  FakePlugin logPlugin_{runner_, yarv::tunnelLogChannelName()};
  FakePlugin controlPlugin_{runner_, yarv::wgcontrolChannelName()};
  InMemoryLoggingAccountStore store_;
  std::unique_ptr<LogUtils> logs_;
};

TEST_F(LogUtilsTest, NothingIsKeptBeforeTheFirstSwitch) {
  logs_->info("early");
  EXPECT_TRUE(logs_->memoryLog().text().isEmpty());
  EXPECT_TRUE(logs_->pendingLines().empty());
}

TEST_F(LogUtilsTest, LinesReachMemoryAndFileWithTheirTags) {
  enable("acc-1");
  logs_->info("connected", "vpn.state");
  logs_->debug("debug detail", "VPN");
  logs_->log("tunnel detail", LogLevel::info, "VPN", LogTarget::console);
  logs_->log("token=abc refresh failed", std::nullopt, "APP", LogTarget::file);
  logs_->errorWithCause("x", std::runtime_error("never written"));
  logs_->info("plain", QString(25, u'Q'));
  logs_->success("done");
  EXPECT_EQ(logs_->memoryLog().text(),
            "2026-01-01 09:15:02.117 [INFO] [VPN] connected\n"
            "2026-01-01 09:15:02.117 [ERROR] [APP] token=<hidden> refresh failed\n"
            "2026-01-01 09:15:02.117 [ERROR] [APP] x errorKind=unknown\n"
            "2026-01-01 09:15:02.117 [INFO] [APP] plain\n"
            "2026-01-01 09:15:02.117 [INFO] [APP] done\n");
  // The file line takes its tag from the message too.
  EXPECT_EQ(fileText("acc-1"),
            "2026-01-01 09:15:02.117 [INFO] [VPN] connected\n"
            "2026-01-01 09:15:02.117 [ERROR] [AUTH] token=<hidden> refresh failed\n"
            "2026-01-01 09:15:02.117 [ERROR] [APP] x errorKind=unknown\n"
            "2026-01-01 09:15:02.117 [INFO] [APP] plain\n"
            "2026-01-01 09:15:02.117 [INFO] [APP] done\n");
}

TEST_F(LogUtilsTest, DuplicateInfoLinesWithinFiveSecondsAreWrittenOnce) {
  enable("acc-1");
  logs_->info("tick", "VPN");
  logs_->warning("slow", "VPN");
  logs_->info("config update received", "VPN");
  loop_.advance(4s);
  logs_->info("tick", "VPN");
  logs_->warning("slow", "VPN");
  logs_->info("config update received", "VPN");
  loop_.advance(2s);
  logs_->info("tick", "VPN");
  EXPECT_EQ(fileText("acc-1"),
            "2026-01-01 09:15:02.117 [INFO] [VPN] tick\n"
            "2026-01-01 09:15:02.117 [WARNING] [VPN] slow\n"
            "2026-01-01 09:15:02.117 [INFO] [VPN] config update received\n"
            "2026-01-01 09:15:06.117 [WARNING] [VPN] slow\n"
            "2026-01-01 09:15:06.117 [INFO] [VPN] config update received\n"
            "2026-01-01 09:15:08.117 [INFO] [VPN] tick\n");
  // The memory log has no filters.
  EXPECT_EQ(logs_->memoryLog().text().count("tick"), 3);
}

TEST_F(LogUtilsTest, NoiseIsKeptOutOfTheFileOnly) {
  enable("acc-1");
  logs_->info("UDP probe send seq=1", "UDP");
  logs_->warning("UDP probe send seq=2", "UDP");
  EXPECT_EQ(fileText("acc-1"), "2026-01-01 09:15:02.117 [WARNING] [UDP] UDP probe send seq=2\n");
  EXPECT_EQ(logs_->memoryLog().text().count("UDP probe send"), 2);
}

TEST_F(LogUtilsTest, PendingLinesReachTheConfirmedAccountFirstWithTheirOwnTimes) {
  run(logs_->initFileLogging());  // nothing stored: unconfirmed
  EXPECT_TRUE(logs_->pendingMode());
  logs_->info("before sign-in", "AUTH");
  loop_.advance(3s);
  logs_->warning("still waiting", "AUTH");
  EXPECT_EQ(logs_->pendingLines().size(), 2u);
  loop_.advance(3s);
  enable("acc-1");
  logs_->info("after", "AUTH");
  EXPECT_FALSE(logs_->pendingMode());
  EXPECT_EQ(fileText("acc-1"),
            "2026-01-01 09:15:02.117 [INFO] [AUTH] before sign-in\n"
            "2026-01-01 09:15:05.117 [WARNING] [AUTH] still waiting\n"
            "2026-01-01 09:15:08.117 [INFO] [AUTH] after\n");
}

TEST_F(LogUtilsTest, PendingBufferBounds) {
  run(logs_->setLoggingEnabled(false));
  for (int i = 0; i < 501; ++i) {
    logs_->info(QString("line %1").arg(i));
  }
  EXPECT_EQ(logs_->pendingLines().size(), 500u);
  EXPECT_EQ(logs_->pendingLines().lines().front().message, "line 1");

  run(logs_->enterAccountTransition());
  // 262,145 characters in all: lines leave from the front until it fits.
  logs_->info(QString(100'000, u'a'));
  logs_->info(QString(100'000, u'b'));
  logs_->info(QString(62'145, u'c'));
  EXPECT_EQ(logs_->pendingLines().size(), 2u);
  EXPECT_EQ(logs_->pendingLines().chars(), 162'145);
  EXPECT_TRUE(logs_->pendingLines().lines().front().message.startsWith(u'b'));
}

TEST_F(LogUtilsTest, MemoryLogKeepsTheLast40000Characters) {
  enable("acc-1");
  for (int i = 0; i < 500; ++i) {
    logs_->info(QString("%1 ").arg(i, 4, 10, QChar(u'0')) + QString(100, u'x'));
  }
  const QString text = logs_->memoryLog().text();
  EXPECT_EQ(text.size(), 40'000);
  EXPECT_TRUE(text.endsWith("0499 " + QString(100, u'x') + "\n"));
  logs_->clearMemoryLog();
  EXPECT_TRUE(logs_->memoryLog().text().isEmpty());
}

TEST_F(LogUtilsTest, SwitchingTellsTheTunnelPlugin) {
  enable("acc-1");
  const QString folder = logAccountFolder(logs_->logRoot(), "acc-1");
  run(logs_->setLoggingEnabled(false, "acc-1"));  // zero-log on
  run(logs_->enterAccountTransition());

  ASSERT_EQ(logPlugin_.calls().size(), 3u);
  EXPECT_EQ(logPlugin_.calls()[0].method, "setLoggingEnabled");
  EXPECT_EQ(logPlugin_.calls()[0].arguments, Value(ValueMap{{"enabled", true}, {"accountId", "acc-1"}}));
  EXPECT_EQ(logPlugin_.calls()[1].arguments, Value(ValueMap{{"enabled", false}, {"accountId", "acc-1"}}));
  EXPECT_EQ(logPlugin_.calls()[2].arguments, Value(ValueMap{{"enabled", false}}));

  ASSERT_EQ(controlPlugin_.calls().size(), 3u);
  EXPECT_EQ(controlPlugin_.calls()[0].method, "setFileLoggingEnabled");
  EXPECT_EQ(controlPlugin_.calls()[0].arguments,
            Value(ValueMap{{"enabled", true}, {"accountId", "acc-1"}, {"logDir", folder}}));
  EXPECT_EQ(controlPlugin_.calls()[1].arguments, Value(ValueMap{{"enabled", false}, {"accountId", "acc-1"}}));
  EXPECT_EQ(controlPlugin_.calls()[2].arguments, Value(ValueMap{{"enabled", false}}));

  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_FALSE(store_.getLoggingAccountConfirmed());
  EXPECT_TRUE(store_.getZeroLogEnabled("acc-1"));
}

TEST_F(LogUtilsTest, PluginFailuresAreIgnored) {
  logPlugin_.setReply("setLoggingEnabled", uiengine::PlatformError{"E", "broken", Value()});
  controlPlugin_.unplug();
  enable("acc-1");
  logs_->info("still logged");
  EXPECT_TRUE(logs_->loggingEnabled());
  EXPECT_TRUE(fileText("acc-1").endsWith("still logged\n"));
}

TEST_F(LogUtilsTest, ZeroLogDropsBufferedLinesAndTheMemoryLog) {
  run(logs_->setLoggingEnabled(false));
  logs_->info("buffered");
  EXPECT_FALSE(logs_->memoryLog().text().isEmpty());
  run(logs_->setLoggingEnabled(false, "acc-1"));
  EXPECT_TRUE(logs_->pendingLines().empty());
  EXPECT_TRUE(logs_->memoryLog().text().isEmpty());
  EXPECT_FALSE(logs_->pendingMode());
  EXPECT_TRUE(qtDiagnosticsSilenced());
  logs_->info("dropped");
  EXPECT_TRUE(logs_->memoryLog().text().isEmpty());
  EXPECT_FALSE(QFile::exists(todayFile("acc-1")));

  // With an empty buffer the memory log stays.
  enable("acc-1");
  EXPECT_FALSE(qtDiagnosticsSilenced());
  logs_->info("kept");
  run(logs_->setLoggingEnabled(false, "acc-1"));
  EXPECT_TRUE(logs_->memoryLog().text().endsWith("kept\n"));
}

TEST_F(LogUtilsTest, EachAccountHasItsOwnFiles) {
  enable("acc-1");
  logs_->info("for one");
  logs_->waitForFileWrites();
  auto second = logs_->setLoggingEnabled(true, "acc-2");
  logs_->info("for two");
  run(std::move(second));
  logs_->waitForFileWrites();
  EXPECT_EQ(fileText("acc-1"), "2026-01-01 09:15:02.117 [INFO] [APP] for one\n");
  EXPECT_EQ(fileText("acc-2"), "2026-01-01 09:15:02.117 [INFO] [APP] for two\n");
}

TEST_F(LogUtilsTest, InitRestoresTheConfirmedAccountFromStorage) {
  store_.setLastLoginAccountId("acc-9");
  store_.setLoggingAccountConfirmed(true);
  store_.setZeroLogEnabled("acc-9", false);
  run(logs_->initFileLogging());
  EXPECT_TRUE(logs_->loggingEnabled());
  EXPECT_EQ(logs_->accountId(), "acc-9");
  EXPECT_TRUE(QFile::exists(todayFile("acc-9")));
  // Once per process.
  store_.setZeroLogEnabled("acc-9", true);
  run(logs_->initFileLogging());
  EXPECT_TRUE(logs_->loggingEnabled());
}

TEST_F(LogUtilsTest, ReadCurrentFileRendersEventLines) {
  enable("acc-1");
  logs_->info("plain");
  logs_->waitForFileWrites();
  {
    QFile file(todayFile("acc-1"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{\n");
  }
  EXPECT_EQ(get(logs_->readCurrentLogFile()),
            "2026-01-01 09:15:02.117 [INFO] [APP] plain\n"
            "[WARNING] [LOG] log.record.unreadable reason=invalid_json\n");
  run(logs_->setLoggingEnabled(false, "acc-1"));
  EXPECT_EQ(get(logs_->readCurrentLogFile()), QString());
}

TEST_F(LogUtilsTest, ExportAndFileListAfterQueuedWrites) {
  enable("acc-1");
  logs_->info("in the export");
  const auto exported = get(logs_->readRecentLogFiles(0));
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported,
            "Orbelan feedback log export\n"
            "range_start=2026-01-01T00:00:00.000\n"
            "range_end=2026-01-01T09:15:02.117\n"
            "\n"
            "--- yarv-20260101.txt ---\n"
            "2026-01-01 09:15:02.117 [INFO] [APP] in the export\n"
            "\n"
            "\n");
  EXPECT_EQ(get(logs_->getAllLogFiles()), QStringList{todayFile("acc-1")});
}

TEST_F(LogUtilsTest, EventsAreCheckedThenLogged) {
  enable("acc-1");
  const auto refused = logs_->event(LogEventName::connectionInitSucceeded, LogLevel::info, LogTag::grpc, std::nullopt,
                                    ManagerEndpoint{"m.example.com", 443, LogManagerSource::custom});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Custom Manager logs cannot contain host or port");
  EXPECT_FALSE(logs_->event(LogEventName::connectionInitSucceeded, LogLevel::info, LogTag::grpc, std::nullopt,
                            ManagerEndpoint{"manager.orbelan.com", 443, LogManagerSource::official}));
  EXPECT_FALSE(logs_->event(LogEventName::connectionInitSucceeded, LogLevel::info, LogTag::grpc, std::nullopt,
                            ManagerEndpoint{QString(), std::nullopt, LogManagerSource::custom}));
  EXPECT_EQ(fileText("acc-1"),
            "2026-01-01 09:15:02.117 [INFO] [GRPC] connection.init.succeeded managerSource=official "
            "managerHost=manager.orbelan.com managerPort=443\n"
            "2026-01-01 09:15:02.117 [INFO] [GRPC] connection.init.succeeded managerSource=custom\n");
}

TEST_F(LogUtilsTest, DnsFailureNeverNamesTheHost) {
  enable("acc-1");
  logs_->dnsResolveFailure({DnsLookupError::Kind::socket, "Failed host lookup: 'vpn.example.com'", -2},
                           "vpn.example.com");
  logs_->dnsResolveFailure({DnsLookupError::Kind::timeout, "timed out", std::nullopt}, "vpn.example.com");
  logs_->dnsResolveFailure({DnsLookupError::Kind::socket, "Connection refused", 70000}, "vpn.example.com");
  EXPECT_EQ(fileText("acc-1"),
            "2026-01-01 09:15:02.117 [WARNING] [DNS] dns resolve failed errorKind=dns_failure osErrno=-2\n"
            "2026-01-01 09:15:02.117 [WARNING] [DNS] dns resolve failed errorKind=timeout\n"
            "2026-01-01 09:15:02.117 [WARNING] [DNS] dns resolve failed errorKind=unknown\n");
}

TEST_F(LogUtilsTest, HourlyCleanupRunsOnTheKitClock) {
  const QString old = logAccountFolder(logs_->logRoot(), "acc-old") + "/yarv-20251224.txt";
  QDir().mkpath(QFileInfo(old).absolutePath());
  QFile(old).open(QIODevice::WriteOnly);
  // 2026-01-01 09:15: 8 whole days since 24 December.
  enable("acc-1");
  logs_->waitForFileWrites();
  EXPECT_FALSE(QFile::exists(old));

  const QString next = logAccountFolder(logs_->logRoot(), "acc-old") + "/yarv-20251225.txt";
  QDir().mkpath(QFileInfo(next).absolutePath());
  QFile(next).open(QIODevice::WriteOnly);
  loop_.advance(14h);  // 1 January 23:15: 7 whole days since 25 December
  logs_->waitForFileWrites();
  EXPECT_TRUE(QFile::exists(next));
  loop_.advance(1h);  // 2 January 00:15: 8 whole days
  logs_->waitForFileWrites();
  EXPECT_FALSE(QFile::exists(next));
}

TEST_F(LogUtilsTest, PlantedLinkAsTodaysFileIsNotWrittenThrough) {
  const QString victim = dir_.path() + "/victim.txt";
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine\n");
  }
  QDir().mkpath(logAccountFolder(logs_->logRoot(), "acc-1"));
  ASSERT_TRUE(QFile::link(victim, todayFile("acc-1")));
  enable("acc-1");
  logs_->info("must not land in the victim");
  logs_->waitForFileWrites();
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "mine\n");
}

}  // namespace
}  // namespace app
