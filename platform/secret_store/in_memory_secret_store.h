#pragma once

#include <QHash>
#include <QSet>

#include "platform/secret_store/secret_store.h"

namespace platform {

// A secret store in memory, for tests: it can play an unreachable store or refuse
// chosen operations, and counts what it was asked.
class InMemorySecretStore : public SecretStore {
 public:
  QCoro::Task<Result> read(QString name) override;
  QCoro::Task<Result> write(QString name, QString value) override;
  QCoro::Task<Result> remove(QString name) override;

  // Every operation answers `unavailable` while set.
  void setUnavailable(bool unavailable) { unavailable_ = unavailable; }
  // Writes or removals of `name` answer `failed` while set.
  void refuseWrites(const QString& name, bool refuse);
  void refuseRemovals(const QString& name, bool refuse);

  const QHash<QString, QString>& contents() const { return secrets_; }
  void put(const QString& name, const QString& value) { secrets_.insert(name, value); }
  int writeCount() const { return writes_; }
  int removeCount() const { return removals_; }

 private:
  QHash<QString, QString> secrets_;
  QSet<QString> refusedWrites_;
  QSet<QString> refusedRemovals_;
  bool unavailable_ = false;
  int writes_ = 0;
  int removals_ = 0;
};

}  // namespace platform
