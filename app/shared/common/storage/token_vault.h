#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "app/kit/wake_list.h"
#include "platform/secret_store/secret_store.h"

namespace app {

class KeyValueStore;

// The sign-in tokens: a memory copy that reads synchronously, written through to the
// protected store one operation at a time in the order made. When the protected
// store cannot be reached at load, the tokens live in memory for this run only.
class TokenVault : public QObject {
  Q_OBJECT

 public:
  // Without `secrets` the vault keeps the tokens in memory only.
  explicit TokenVault(std::shared_ptr<platform::SecretStore> secrets);

  // Reads both tokens from the protected store and moves tokens that an earlier
  // version left in the plain `store` out of it.
  QCoro::Task<> load(KeyValueStore& store);

  QString token(const QString& name) const;
  // Visible at once; reaches the protected store in the background.
  void setToken(const QString& name, const QString& value);
  // Completes after the protected store removed the token; false when it refused.
  QCoro::Task<bool> removeToken(QString name);

  // Completes when every operation queued so far has finished.
  QCoro::Task<> settled();

  bool memoryOnly() const { return memoryOnly_; }

 signals:
  void operationFinished();

 private:
  struct Slot {
    QString value;
    std::uint64_t version = 0;
  };
  struct Operation {
    std::uint64_t id;
    QString name;
    std::optional<QString> value;  // nothing: remove
    bool awaited;                  // someone waits for the result
  };

  std::uint64_t enqueue(QString name, std::optional<QString> value, bool awaited);
  QCoro::Task<bool> finished(std::uint64_t id);
  QCoro::Task<> pump();
  QCoro::Task<bool> perform(Operation op);
  void fallBackToMemory(const QString& why);

  std::shared_ptr<platform::SecretStore> secrets_;
  QHash<QString, Slot> slots_;
  std::deque<Operation> queue_;
  QHash<std::uint64_t, bool> results_;
  std::uint64_t lastId_ = 0;
  std::uint64_t doneUpTo_ = 0;
  bool pumping_ = false;
  kit::WakeList finishedOne_;  // finished() and settled() waiters
  bool memoryOnly_ = false;
};

}  // namespace app
