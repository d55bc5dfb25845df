/*
 * Runs each secret operation as a qtkeychain job, but only after asking the Secret Service whether
 * it answers and whether it may prompt. Every operation builds its job and hands it to finish(),
 * which gets a time limit from allowance(), starts the job and waits for it. The answer to the
 * first question is shared through Session: if the service is absent then, later operations fail
 * at once without asking again. The waits are coroutines, so the calling thread's event loop has
 * to keep running for them to end.
 */
#include "platform/secret_store/keychain_secret_store.h"

#include <QCoro/QCoroSignal>
#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>
#include <thread>

#include "platform/secret_store/secret_service_probe.h"

namespace platform {

// Coroutines hold this by shared_ptr, so an operation still waiting keeps it alive even if the
// store object is gone.
struct KeychainSecretStore::Session {
  KeychainWaits waits;
  bool asked = false;
  std::optional<QString> absentForTheRun;  // why
};

namespace {

using Session = KeychainSecretStore::Session;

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
  // Reached only for a value outside the listed errors, for instance from a newer library. With no
  // default label, the compiler can still warn about an unhandled enumerator.
  return SecretStore::Outcome::failed;
}

struct JobDeleter {
  // The coroutine can resume from inside the job's own finished signal. Deleting the job directly
  // there would destroy the sender while it is still emitting.
  void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobT>
std::unique_ptr<JobT, JobDeleter> makeJob(const QString& service, const QString& name) {
  std::unique_ptr<JobT, JobDeleter> job(new JobT(service));
  // The job must outlive its finished signal, because its error and text are read afterwards. Left
  // on, auto-delete would also compete with JobDeleter for the same object.
  job->setAutoDelete(false);
  // Never a plain-file fallback: a token is stored protected or not at all.
  job->setInsecureFallback(false);
  job->setKey(name);
  return job;
}

QString duration(std::chrono::milliseconds wait) {
  // Whole seconds are shortened: 5000 ms gives "5 s", 1500 ms stays "1500 ms".
  return wait.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(wait.count() / 1000)
                                  : QStringLiteral("%1 ms").arg(wait.count());
}

SecretStore::Result unavailable(const QString& why) { return {SecretStore::Outcome::unavailable, {}, why}; }

// The Secret Service's answer, asked on a thread of its own: the connect to a stuck
// bus blocks.
QCoro::Task<SecretServiceAnswer> ask(std::chrono::milliseconds limit) {
  // Shared because the detached thread needs the promise until it has delivered, whatever has
  // become of the coroutine by then.
  auto promise = std::make_shared<QPromise<SecretServiceAnswer>>();
  QFuture<SecretServiceAnswer> future = promise->future();
  promise->start();
  // The address is looked up here, on the calling thread, as the capture is initialised. Only the
  // blocking question runs on the new thread.
  std::thread([promise, address = sessionBusAddress(), limit] {
    promise->addResult(askSecretService(address, limit));
    promise->finish();
  }).detach();
  co_return co_await future;
}

// How long an operation may wait; no wait: the store is not there, and why.
struct Allowance {
  std::optional<std::chrono::milliseconds> wait;
  QString why;
};

QCoro::Task<Allowance> allowance(std::shared_ptr<Session> session) {
  if (session->absentForTheRun) co_return Allowance{std::nullopt, *session->absentForTheRun};
  // Taken and marked before the wait, so of two overlapping operations only one counts as first.
  const bool first = !session->asked;
  session->asked = true;
  auto asking = ask(session->waits.answer);
  const SecretServiceAnswer answer = co_await asking;
  switch (answer.state) {
    case SecretServiceAnswer::State::unlocked:
      co_return Allowance{session->waits.unlocked, {}};
    case SecretServiceAnswer::State::mayPrompt:
      co_return Allowance{session->waits.prompt, {}};
    case SecretServiceAnswer::State::absent:
      break;
  }
  const QString why = QString::fromStdString(answer.detail);
  // Only the first question can settle the whole run. If the service answered once and is absent
  // later, that operation fails but the next one asks again.
  if (first) session->absentForTheRun = why;
  co_return Allowance{std::nullopt, why};
}

// Runs a job to its end once the Secret Service has answered; a job that does not
// finish in its time counts as an unreachable store.
QCoro::Task<SecretStore::Result> finish(std::shared_ptr<Session> session, QKeychain::Job* job) {
  auto allowing = allowance(session);
  const Allowance allowed = co_await allowing;
  if (!allowed.wait) co_return unavailable(allowed.why);
  // The wait for the signal is set up before start(), so a job that finishes quickly is not
  // missed. Its time begins after the probe: a locked keyring can cost up to 3 s for the answer
  // and then 60 s for the prompt with the default waits.
  auto finished = qCoro(job, &QKeychain::Job::finished, *allowed.wait);
  job->start();
  const auto done = co_await finished;
  // No value means the time ran out. The job's own error is not consulted then, as it has not
  // finished.
  if (!done.has_value()) {
    co_return unavailable(QStringLiteral("the secret service did not finish within %1").arg(duration(*allowed.wait)));
  }
  co_return SecretStore::Result{outcomeOf(job->error()), {}, job->errorString()};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, KeychainWaits waits)
    : serviceName_(std::move(serviceName)), session_(std::make_shared<Session>(Session{waits, false, std::nullopt})) {}

QCoro::Task<SecretStore::Result> KeychainSecretStore::read(QString name) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(serviceName_, name);
  // finish() gets a bare pointer; ownership stays in this coroutine's frame, which keeps the job
  // alive until its text has been read below.
  auto running = finish(session_, job.get());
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
  auto running = finish(session_, job.get());
  auto result = co_await running;
  if (result.ok()) {
    result.error.clear();
  }
  co_return result;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::remove(QString name) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(serviceName_, name);
  auto running = finish(session_, job.get());
  auto result = co_await running;
  // Nothing stored under the name is what a removal wants.
  if (result.outcome == Outcome::notFound) {
    result.outcome = Outcome::ok;
  }
  // Comes after the change above so that the "not found" text is cleared too, and a removal that
  // counts as done carries no error.
  if (result.ok()) {
    result.error.clear();
  }
  co_return result;
}

}  // namespace platform
