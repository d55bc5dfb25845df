// The qtkeychain backend against a real Secret Service: gnome-keyring on a private
// session bus that the test starts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "platform/secret_store/keychain_secret_store.h"
#include "private_keyring.h"

namespace {

using platform::KeychainSecretStore;
using Outcome = platform::SecretStore::Outcome;

// Written once by KeyringEnvironment before the first test and read by each fixture's SetUp().
// Empty means that the keyring is running.
QString keyringProblem;

// Started only when tests run (not when they are listed), stopped after the last one.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    keyring_ = std::make_unique<testsupport::PrivateKeyring>();
    keyringProblem = keyring_->start();
  }
  // Runs inside RUN_ALL_TESTS(), so the child processes are stopped while main's QCoreApplication
  // still exists.
  void TearDown() override { keyring_.reset(); }

 private:
  std::unique_ptr<testsupport::PrivateKeyring> keyring_;
};

class KeychainSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any reason the keyring did not start, such as a tool that is not installed, skips the tests
    // instead of failing them.
    if (!keyringProblem.isEmpty()) {
      GTEST_SKIP() << keyringProblem.toStdString();
    }
  }
  KeychainSecretStore store_{QStringLiteral("OrbelanTest")};
};

TEST_F(KeychainSecretStoreTest, WritesReadsAndRemovesASecret) {
  // A missing key has its own outcome, distinct from a failed read. waitFor() runs an event loop
  // until the coroutine is done, which lets a test without coroutines use the store.
  EXPECT_EQ(QCoro::waitFor(store_.read("accessToken")).outcome, Outcome::notFound);

  // The text beyond ASCII checks that the encoding survives the way into the keyring and back.
  ASSERT_TRUE(QCoro::waitFor(store_.write("accessToken", "tok-1 令牌")).ok());
  auto read = QCoro::waitFor(store_.read("accessToken"));
  ASSERT_TRUE(read.ok()) << read.error.toStdString();
  EXPECT_EQ(read.value, "tok-1 令牌");

  ASSERT_TRUE(QCoro::waitFor(store_.write("accessToken", "tok-2")).ok());
  EXPECT_EQ(QCoro::waitFor(store_.read("accessToken")).value, "tok-2");

  EXPECT_TRUE(QCoro::waitFor(store_.remove("accessToken")).ok());
  EXPECT_EQ(QCoro::waitFor(store_.read("accessToken")).outcome, Outcome::notFound);
  // Removing what is not there is not a failure.
  EXPECT_TRUE(QCoro::waitFor(store_.remove("accessToken")).ok());
}

TEST_F(KeychainSecretStoreTest, TokensOfTheStorageSurviveARestartInTheKeyring) {
  QTemporaryDir folder;
  auto secrets = std::make_shared<KeychainSecretStore>(QStringLiteral("OrbelanTest"));
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  // Without this check the test could go on with a vault that never uses the keyring.
  ASSERT_FALSE(app::AppStorage::tokens().memoryOnly());
  app::UserLoginStorage::setAccessToken("access-1");
  app::UserLoginStorage::setRefreshToken("refresh-1");
  // The setters above give no result to wait on, so the pending work is awaited here before the
  // storage is closed.
  QCoro::waitFor(app::AppStorage::tokens().settled());
  app::AppStorage::close();

  // Opening again with the same folder and store stands in for a restart of the program.
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  EXPECT_EQ(app::UserLoginStorage::getAccessToken(), "access-1");
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken(), "refresh-1");
  EXPECT_TRUE(QCoro::waitFor(app::UserLoginStorage::removeAll()));
  app::AppStorage::close();

  // The third opening shows that the removal lasted too, and did not just clear the values in
  // memory.
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  EXPECT_EQ(app::UserLoginStorage::getAccessToken(), "");
  app::AppStorage::close();
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the tests run, since the coroutine waits need Qt's event loop. GoogleTest
  // takes ownership of the environment object registered below and deletes it.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);
  return RUN_ALL_TESTS();
}
