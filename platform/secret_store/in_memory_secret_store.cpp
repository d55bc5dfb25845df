/*
 * Answers reads, writes and removals from a hash, without suspending. Each operation checks the
 * unavailable switch first, then a write or removal is counted and checked against its own set of
 * refused names, and only then does the hash change. Reads are neither counted nor refusable by
 * name.
 */
#include "platform/secret_store/in_memory_secret_store.h"

namespace platform {

namespace {
SecretStore::Result unavailableResult() {
  return {SecretStore::Outcome::unavailable, {}, QStringLiteral("no secret store")};
}
}  // namespace

void InMemorySecretStore::refuseWrites(const QString& name, bool refuse) {
  if (refuse) {
    refusedWrites_.insert(name);
  } else {
    refusedWrites_.remove(name);
  }
}

void InMemorySecretStore::refuseRemovals(const QString& name, bool refuse) {
  if (refuse) {
    refusedRemovals_.insert(name);
  } else {
    refusedRemovals_.remove(name);
  }
}

QCoro::Task<SecretStore::Result> InMemorySecretStore::read(QString name) {
  if (unavailable_) {
    co_return unavailableResult();
  }
  const auto found = secrets_.constFind(name);
  if (found == secrets_.constEnd()) {
    co_return Result{Outcome::notFound, {}, {}};
  }
  co_return Result{Outcome::ok, *found, {}};
}

QCoro::Task<SecretStore::Result> InMemorySecretStore::write(QString name, QString value) {
  if (unavailable_) {
    co_return unavailableResult();
  }
  // Counted before the refusal check, so a refused write raises the count while one made to an
  // unavailable store does not.
  ++writes_;
  if (refusedWrites_.contains(name)) {
    co_return Result{Outcome::failed, {}, QStringLiteral("write refused")};
  }
  secrets_.insert(name, value);
  co_return Result{};
}

QCoro::Task<SecretStore::Result> InMemorySecretStore::remove(QString name) {
  if (unavailable_) {
    co_return unavailableResult();
  }
  ++removals_;
  if (refusedRemovals_.contains(name)) {
    co_return Result{Outcome::failed, {}, QStringLiteral("removal refused")};
  }
  // Removing a name that is not stored changes nothing and gets the same answer as a real removal.
  secrets_.remove(name);
  co_return Result{};
}

}  // namespace platform
