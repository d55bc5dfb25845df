#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace platform {

// Protected per-user storage of small secrets by name (the sign-in tokens). Every
// operation finishes on the caller's event loop; none throws.
class SecretStore {
 public:
  enum class Outcome {
    ok,
    notFound,     // read: no secret under that name
    unavailable,  // no protected store can be reached on this machine or session
    failed,       // the store answered but refused or broke the operation
  };

  struct Result {
    Outcome outcome = Outcome::ok;
    QString value;  // the secret of a successful read
    QString error;  // what went wrong; never holds the secret

    bool ok() const { return outcome == Outcome::ok; }
  };

  virtual ~SecretStore() = default;

  virtual QCoro::Task<Result> read(QString name) = 0;
  virtual QCoro::Task<Result> write(QString name, QString value) = 0;
  // Removing a name that holds nothing succeeds.
  virtual QCoro::Task<Result> remove(QString name) = 0;
};

const char* outcomeName(SecretStore::Outcome outcome);

}  // namespace platform
