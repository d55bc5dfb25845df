/*
 * Finds the account id for the network menus: the registered user model's id unless it is blank,
 * else the last login's id, else empty.
 */
#include "app/kit/locator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/display/network_menu_grouping.h"

namespace connection {

QString currentNetworkMenuAccountId() {
  if (auto model = kit::Locator::instance().find<app::UserModel>()) {
    const QString id = model->accountId.trimmed();
    if (!id.isEmpty()) return id;
  }
  return app::UserLoginStorage::getLastLoginAccountId().value_or(QString()).trimmed();
}

}  // namespace connection
