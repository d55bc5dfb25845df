#include "platform/secret_store/keychain_secret_store.h"

#include <QCoro/QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace platform {

namespace {

SecretStore::Outcome outcomeOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return SecretStore::Outcome::ok;
    case QKeychain::EntryNotFound:
      return SecretStore::Outcome::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return SecretStore::Outcome::unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::OtherError:
      return SecretStore::Outcome::failed;
  }
  return SecretStore::Outcome::failed;
}

struct JobDeleter {
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobT>
std::unique_ptr<JobT, JobDeleter> makeJob(const QString& service, const QString& name) {
  std::unique_ptr<JobT, JobDeleter> job(new JobT(service));
  job->setAutoDelete(false);
  // Never a plain-file fallback: a token is stored protected or not at all.
  job->setInsecureFallback(false);
  job->setKey(name);
  return job;
}

// Runs a started job to its end; a job that does not finish in time counts as an
// unreachable store.
QCoro::Task<SecretStore::Result> finish(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
  job->start();
  const auto done = co_await finished;
  if (!done.has_value()) {
    co_return SecretStore::Result{SecretStore::Outcome::unavailable, {},
                                  QStringLiteral("the secret service did not answer in time")};
  }
  co_return SecretStore::Result{outcomeOf(job->error()), {}, job->errorString()};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::chrono::milliseconds timeout)
    : serviceName_(std::move(serviceName)), timeout_(timeout) {}

QCoro::Task<SecretStore::Result> KeychainSecretStore::read(QString name) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(serviceName_, name);
  auto running = finish(job.get(), timeout_);
  auto result = co_await running;
  if (result.ok()) {
    result.value = job->textData();
    result.error.clear();
  }
  co_return result;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::write(QString name, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(serviceName_, name);
  job->setTextData(value);
  auto running = finish(job.get(), timeout_);
  auto result = co_await running;
  if (result.ok()) {
    result.error.clear();
  }
  co_return result;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::remove(QString name) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(serviceName_, name);
  auto running = finish(job.get(), timeout_);
  auto result = co_await running;
  // Nothing stored under the name is what a removal wants.
  if (result.outcome == Outcome::notFound) {
    result.outcome = Outcome::ok;
  }
  if (result.ok()) {
    result.error.clear();
  }
  co_return result;
}

}  // namespace platform
