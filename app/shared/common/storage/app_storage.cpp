/*
 * Owns the process's store and token vault in two function-local slots that open() fills and
 * close() empties. The store is opened first because the vault loads its tokens with it. An
 * accessor called on an empty slot fills it with a substitute, which a later open() replaces.
 * References from store() and tokens() end with the next open() or close().
 */
#include "app/shared/common/storage/app_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_log.h"
#include "app/shared/common/storage/token_vault.h"

namespace app {

namespace {
std::unique_ptr<KeyValueStore>& storeSlot() {
  static std::unique_ptr<KeyValueStore> slot;
  return slot;
}
std::unique_ptr<TokenVault>& vaultSlot() {
  static std::unique_ptr<TokenVault> slot;
  return slot;
}
}  // namespace

QString AppStorage::defaultFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("store"));
}

QCoro::Task<> AppStorage::open(QString folder, std::shared_ptr<platform::SecretStore> secrets) {
  close();
  storeSlot() = KeyValueStore::open(folder);
  if (auto* app = QCoreApplication::instance()) {
    // Changes of the last turns reach the disk before the process ends.
    QObject::connect(app, &QCoreApplication::aboutToQuit, storeSlot().get(), &KeyValueStore::flush,
                     Qt::UniqueConnection);
  }
  vaultSlot() = std::make_unique<TokenVault>(std::move(secrets));
  auto loading = vaultSlot()->load(*storeSlot());
  co_await loading;
}

KeyValueStore& AppStorage::store() {
  auto& slot = storeSlot();
  if (!slot) {
    qCWarning(lcStorage) << "key-value store used before it was opened; keeping it in memory";
    slot = KeyValueStore::inMemory();
  }
  return *slot;
}

TokenVault& AppStorage::tokens() {
  auto& slot = vaultSlot();
  if (!slot) {
    // This vault has no secret store behind it and load() is not run on it here.
    slot = std::make_unique<TokenVault>(nullptr);
  }
  return *slot;
}

void AppStorage::close() {
  vaultSlot().reset();
  storeSlot().reset();
}

}  // namespace app
