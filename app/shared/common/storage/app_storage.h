#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "platform/secret_store/secret_store.h"

namespace app {

class KeyValueStore;
class TokenVault;

// The process-wide handles on the one key-value store and the token vault, which
// every storage class uses. The start-up opens them before any service exists.
class AppStorage {
 public:
  // The store's folder inside the per-user application data folder.
  static QString defaultFolder();

  // Opens the store in `folder` and loads the tokens from `secrets` (moving tokens
  // left in the file into it); completes when both are ready. Replaces handles
  // opened before.
  static QCoro::Task<> open(QString folder, std::shared_ptr<platform::SecretStore> secrets);

  // The open store; a store in memory only when none was opened.
  static KeyValueStore& store();
  static TokenVault& tokens();

  // Writes what is waiting and drops the handles (end of the process, tests).
  static void close();
};

}  // namespace app
