// The local passkey credential table ("webauthn.db"): one row per credential made
// on this computer, never a private key. SQLite runs on a worker thread of its own,
// with bound parameters only; answers come back on the Qt loop. A failed query
// answers none (or false), never throws.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"

struct sqlite3;

namespace app {

struct LocalCredential {
  std::int64_t id = 0;  // "_id"
  QString rpId;
  QString username;
  QString keyPairAlias;
  QByteArray keyId;
  QByteArray userHandle;
  bool authenticationRequired = true;
  bool strongboxRequired = true;
  std::int64_t keyUseCounter = 1;
};

class CredentialStore {
 public:
  // Opens (and creates or upgrades) the file on the worker at first use.
  explicit CredentialStore(QString path);
  ~CredentialStore();
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  static int schemaVersion();

  kit::Task<std::optional<std::int64_t>> insert(LocalCredential credential);
  kit::Task<std::optional<std::vector<LocalCredential>>> byRpId(QString rpId);
  kit::Task<std::optional<LocalCredential>> byKeyId(QByteArray keyId);  // none: not found or failed
  kit::Task<bool> updateUsername(std::int64_t id, QString username);
  kit::Task<bool> deleteById(std::int64_t id);

  const QString& path() const { return path_; }

 private:
  struct Worker;
  template <typename T>
  kit::Task<T> run(std::function<T(sqlite3*)> job, T onFailure);

  QString path_;
  std::shared_ptr<Worker> worker_;
  QObject context_;
};

}  // namespace app
