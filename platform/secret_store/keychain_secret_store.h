#pragma once

#include <chrono>
#include <memory>

#include "platform/secret_store/secret_store.h"

namespace platform {

struct KeychainWaits {
  // For the Secret Service's answer on the session bus (secret_service_probe.h),
  // asked before each operation. Without one the first time, the store counts as
  // absent for the rest of the run.
  std::chrono::milliseconds answer = std::chrono::seconds(3);
  // An operation on an open keyring.
  std::chrono::milliseconds unlocked = std::chrono::seconds(5);
  // An operation that may bring up the keyring's unlock prompt: a person types.
  std::chrono::milliseconds prompt = std::chrono::seconds(60);
};

// The desktop's Secret Service (gnome-keyring, KWallet) through qtkeychain. Secrets
// are kept under one service name; nothing is ever written to a plain file.
class KeychainSecretStore : public SecretStore {
 public:
  explicit KeychainSecretStore(QString serviceName, KeychainWaits waits = {});

  QCoro::Task<Result> read(QString name) override;
  QCoro::Task<Result> write(QString name, QString value) override;
  QCoro::Task<Result> remove(QString name) override;

  struct Session;  // what every operation of this run shares

 private:
  QString serviceName_;
  std::shared_ptr<Session> session_;
};

}  // namespace platform
