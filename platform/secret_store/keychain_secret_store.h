#pragma once

#include <chrono>

#include "platform/secret_store/secret_store.h"

namespace platform {

// The desktop's Secret Service (gnome-keyring, KWallet) through qtkeychain. Secrets
// are kept under one service name; nothing is ever written to a plain file.
class KeychainSecretStore : public SecretStore {
 public:
  // `timeout`: how long one operation may wait for the service (an unlock prompt
  // counts) before it answers `unavailable`.
  explicit KeychainSecretStore(QString serviceName,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));

  QCoro::Task<Result> read(QString name) override;
  QCoro::Task<Result> write(QString name, QString value) override;
  QCoro::Task<Result> remove(QString name) override;

 private:
  QString serviceName_;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform
