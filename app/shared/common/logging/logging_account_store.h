// What the log needs of the login storage: which account was last confirmed for
// logging and whether it is in zero-log mode. Start-up binds the key-value store's
// login storage; until then (and in tests) an in-memory store serves.
#pragma once

#include <QHash>
#include <QString>

namespace app {

class LoggingAccountStore {
 public:
  virtual ~LoggingAccountStore() = default;
  virtual QString getLastLoginAccountId() const = 0;  // empty when none
  virtual bool getLoggingAccountConfirmed() const = 0;
  virtual void setLoggingAccountConfirmed(bool confirmed) = 0;
  virtual bool getZeroLogEnabled(const QString& accountId) const = 0;
  virtual void setZeroLogEnabled(const QString& accountId, bool enabled) = 0;
};

class InMemoryLoggingAccountStore final : public LoggingAccountStore {
 public:
  QString getLastLoginAccountId() const override { return lastLoginAccountId_; }
  void setLastLoginAccountId(QString id) { lastLoginAccountId_ = std::move(id); }
  bool getLoggingAccountConfirmed() const override { return confirmed_; }
  void setLoggingAccountConfirmed(bool confirmed) override { confirmed_ = confirmed; }
  bool getZeroLogEnabled(const QString& accountId) const override { return zeroLog_.value(accountId, false); }
  void setZeroLogEnabled(const QString& accountId, bool enabled) override { zeroLog_[accountId] = enabled; }

 private:
  QString lastLoginAccountId_;
  bool confirmed_ = false;
  QHash<QString, bool> zeroLog_;
};

}  // namespace app
