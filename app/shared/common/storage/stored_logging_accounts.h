// The log's view of the login storage: the last signed-in account, its logging
// confirmation and the zero-log flags, all read from and written to the store.
#pragma once

#include "app/shared/common/logging/logging_account_store.h"

namespace app {

class StoredLoggingAccounts final : public LoggingAccountStore {
 public:
  QString getLastLoginAccountId() const override;
  bool getLoggingAccountConfirmed() const override;
  void setLoggingAccountConfirmed(bool confirmed) override;
  bool getZeroLogEnabled(const QString& accountId) const override;
  void setZeroLogEnabled(const QString& accountId, bool enabled) override;
};

}  // namespace app
