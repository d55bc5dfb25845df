/*
 * Gives a test its own opened store: SetUp makes the in-memory secret store and opens AppStorage
 * on the temporary folder, and TearDown waits for pending writes and closes it. AppStorage is
 * reached through static calls, so what one test leaves open would reach the next. open() passes
 * the same dir_ and secrets_ each time, which is why values and tokens outlive a reopen() within
 * one test.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/token_vault.h"
#include "platform/secret_store/in_memory_secret_store.h"

namespace app::testing {

// A store in a fresh folder with an in-memory protected store; reopen() closes and
// opens it again as a restart would.
class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    secrets_ = std::make_shared<platform::InMemorySecretStore>();
    open();
  }
  void TearDown() override {
    settle();
    AppStorage::close();
  }

  void open() { QCoro::waitFor(AppStorage::open(dir_.path(), secrets_)); }
  void reopen() {
    settle();
    AppStorage::close();
    open();
  }
  // Lets queued token writes and file writes finish.
  void settle() {
    QCoro::waitFor(AppStorage::tokens().settled());
    QCoro::waitFor(AppStorage::store().fileReached());
  }

  QString storePath() const { return dir_.filePath(QStringLiteral("app_store.json")); }
  void writeStoreFile(const QByteArray& bytes) {
    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QByteArray storeFileBytes() const {
    QFile file(storePath());
    // A file that cannot be opened gives empty bytes, and storeFileObject() then an empty object,
    // so a check that a key is absent also passes without a file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QJsonObject storeFileObject() const { return QJsonDocument::fromJson(storeFileBytes()).object(); }

  KeyValueStore& kv() { return AppStorage::store(); }

  QTemporaryDir dir_;
  std::shared_ptr<platform::InMemorySecretStore> secrets_;
};

}  // namespace app::testing
