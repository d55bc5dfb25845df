/*
 * Forwards each call to the static functions of UserLoginStorage and holds no state of its own. A
 * missing last account id comes back as an empty string, for which getZeroLogEnabled() answers
 * false and setZeroLogEnabled() stores nothing.
 */
#include "app/shared/common/storage/stored_logging_accounts.h"

#include "app/shared/common/storage/user_login_storage.h"

namespace app {

QString StoredLoggingAccounts::getLastLoginAccountId() const {
  return UserLoginStorage::getLastLoginAccountId().value_or(QString());
}

bool StoredLoggingAccounts::getLoggingAccountConfirmed() const {
  return UserLoginStorage::getLoggingAccountConfirmed();
}

void StoredLoggingAccounts::setLoggingAccountConfirmed(bool confirmed) {
  UserLoginStorage::setLoggingAccountConfirmed(confirmed);
}

bool StoredLoggingAccounts::getZeroLogEnabled(const QString& accountId) const {
  return UserLoginStorage::getZeroLogEnabled(accountId);
}

void StoredLoggingAccounts::setZeroLogEnabled(const QString& accountId, bool enabled) {
  UserLoginStorage::setZeroLogEnabled(accountId, enabled);
}

}  // namespace app
