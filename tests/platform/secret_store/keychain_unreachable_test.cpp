// The qtkeychain backend where no Secret Service can be reached: its answers, and
// the token vault keeping the tokens in memory only.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "platform/secret_store/keychain_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using Outcome = platform::SecretStore::Outcome;

TEST(KeychainUnreachable, OperationsFailWithoutTouchingAPlainFile) {
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  platform::KeychainSecretStore store(QStringLiteral("OrbelanTest"));
  const auto read = QCoro::waitFor(store.read("accessToken"));
  EXPECT_TRUE(read.outcome == Outcome::unavailable || read.outcome == Outcome::failed)
      << platform::outcomeName(read.outcome);
  EXPECT_FALSE(QCoro::waitFor(store.write("accessToken", "tok")).ok());
  EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(KeychainUnreachable, TheVaultKeepsTokensInMemoryForTheRun) {
  testsupport::VirtualLoop loop;
  QStandardPaths::setTestModeEnabled(true);
  loop.run(app::logUtil().enterAccountTransition());  // lines are kept until an account is known
  app::logUtil().clearMemoryLog();
  QTemporaryDir folder;
  auto secrets = std::make_shared<platform::KeychainSecretStore>(QStringLiteral("OrbelanTest"));
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  EXPECT_TRUE(app::AppStorage::tokens().memoryOnly());
  // The one warning reaches the application log, which a feedback export carries.
  const QString appLog = app::logUtil().memoryLog().text();
  EXPECT_EQ(appLog.count(QStringLiteral("kept in memory for this run only")), 1) << appLog.toStdString();
  EXPECT_TRUE(appLog.contains(QStringLiteral("[WARNING]"))) << appLog.toStdString();
  app::UserLoginStorage::setAccessToken("in-memory");
  EXPECT_EQ(app::UserLoginStorage::getAccessToken(), "in-memory");
  QCoro::waitFor(app::AppStorage::tokens().settled());
  app::AppStorage::close();
}

}  // namespace

int main(int argc, char** argv) {
  // A bus address where nothing listens, and no display to start one on.
  QTemporaryDir nowhere;
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.filePath("no-bus")).toUtf8());
  qunsetenv("DISPLAY");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
