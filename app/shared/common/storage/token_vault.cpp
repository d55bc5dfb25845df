#include "app/shared/common/storage/token_vault.h"

#include <QPointer>

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/storage_log.h"

namespace app {

using platform::SecretStore;

TokenVault::TokenVault(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {
  if (!secrets_) {
    memoryOnly_ = true;
  }
}

void TokenVault::fallBackToMemory(const QString& why) {
  if (memoryOnly_) {
    return;
  }
  memoryOnly_ = true;
  const QString warning = QStringLiteral("no protected store for the sign-in tokens (%1); they are kept in memory "
                                         "for this run only")
                              .arg(why);
  qCWarning(lcStorage).noquote() << warning;
  // Also where a user's feedback export shows it: the application log.
  logUtil().warning(warning, QStringLiteral("STORAGE"));
}

QCoro::Task<> TokenVault::load(KeyValueStore& store) {
  for (const QString& name : {storage_keys::kAccessToken, storage_keys::kRefreshToken}) {
    if (!memoryOnly_) {
      auto reading = secrets_->read(name);
      const SecretStore::Result read = co_await reading;
      if (read.ok()) {
        slots_[name].value = read.value;
      } else if (read.outcome != SecretStore::Outcome::notFound) {
        fallBackToMemory(read.error);
      }
    }

    // An earlier version kept the token in the plain file: take it over and drop the
    // key, whether or not the protected store takes it, so the file never holds it again.
    const QJsonValue left = store.value(name);
    if (left.isUndefined()) {
      continue;
    }
    if (left.isString()) {
      Slot& slot = slots_[name];
      slot.value = left.toString();
      ++slot.version;
      auto writing = finished(enqueue(name, slot.value, true));
      const bool moved = co_await writing;
      qCInfo(lcStorage).noquote() << "moved" << name << "out of the key-value file"
                                  << (moved && !memoryOnly_ ? "into the protected store"
                                                            : "into memory for this run");
    }
    store.remove(name);
  }
}

QString TokenVault::token(const QString& name) const { return slots_.value(name).value; }

void TokenVault::setToken(const QString& name, const QString& value) {
  Slot& slot = slots_[name];
  slot.value = value;
  ++slot.version;
  enqueue(name, value, false);
}

QCoro::Task<bool> TokenVault::removeToken(QString name) {
  Slot& slot = slots_[name];
  const QString previous = slot.value;
  slot.value.clear();
  const std::uint64_t version = ++slot.version;
  auto removing = finished(enqueue(name, std::nullopt, true));
  const bool ok = co_await removing;
  if (!ok) {
    // The protected store still holds it; so does memory, unless a newer value came.
    Slot& now = slots_[name];
    if (now.version == version) {
      now.value = previous;
    }
  }
  co_return ok;
}

std::uint64_t TokenVault::enqueue(QString name, std::optional<QString> value, bool awaited) {
  const std::uint64_t id = ++lastId_;
  queue_.push_back({id, std::move(name), std::move(value), awaited});
  if (!pumping_) {
    pump();  // runs on by itself; finished() reports each result
  }
  return id;
}

QCoro::Task<bool> TokenVault::finished(std::uint64_t id) {
  const QPointer<TokenVault> alive(this);
  while (alive) {
    const auto found = results_.constFind(id);
    if (found != results_.constEnd()) {
      const bool ok = *found;
      results_.erase(found);
      co_return ok;
    }
    auto next = finishedOne_.next();
    co_await next;
  }
  co_return false;  // the vault was closed while the result was awaited
}

QCoro::Task<> TokenVault::settled() {
  const std::uint64_t target = lastId_;
  const QPointer<TokenVault> alive(this);
  while (alive && doneUpTo_ < target) {
    auto next = finishedOne_.next();
    co_await next;
  }
}

QCoro::Task<> TokenVault::pump() {
  const QPointer<TokenVault> alive(this);
  pumping_ = true;
  while (!queue_.empty()) {
    const Operation op = queue_.front();
    queue_.pop_front();
    auto performing = perform(op);
    const bool ok = co_await performing;
    if (!alive) {
      co_return;  // the vault was closed while the protected store worked
    }
    if (op.awaited) {
      results_.insert(op.id, ok);
    }
    doneUpTo_ = op.id;
    emit operationFinished();
    finishedOne_.wakeAll();
  }
  pumping_ = false;
}

QCoro::Task<bool> TokenVault::perform(Operation op) {
  // Nothing of this run reached a store we cannot reach, so there is nothing to remove.
  if (memoryOnly_) {
    co_return true;
  }
  if (op.value) {
    auto writing = secrets_->write(op.name, *op.value);
    const SecretStore::Result result = co_await writing;
    if (!result.ok()) {
      qCWarning(lcStorage).noquote() << "cannot store" << op.name << "in the protected store:" << result.error
                                     << "(kept in memory for this run)";
    }
    co_return result.ok();
  }
  auto removing = secrets_->remove(op.name);
  const SecretStore::Result result = co_await removing;
  if (!result.ok()) {
    qCWarning(lcStorage).noquote() << "the protected store refused to remove" << op.name << ":" << result.error;
  }
  co_return result.ok();
}

}  // namespace app
