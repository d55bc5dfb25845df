#pragma once

#include <QString>
#include <optional>

#include "app/shared/generated/manager_client.pb.h"

namespace app {

// The login methods last received from each manager, so the sign-in screen can show
// them before the manager answers. One store entry per address; kept across
// sign-outs, replaced by the next successful load for the same address.
class LoginMethodsCacheStorage {
 public:
  using LoginMethods = manager::v25::client::GlobalConfig::LoginMethods;

  // "login_methods_cache_" + the address trimmed and lower-cased; nothing for an
  // empty address.
  static std::optional<QString> cacheKey(const QString& address);

  // Replaces the entry of `address` (no entry for an empty address).
  void write(const QString& address, const LoginMethods& methods) const;
  // The entry of `address`; nothing when there is none or it is not an object.
  // Method numbers that name no method are left out.
  std::optional<LoginMethods> read(const QString& address) const;
};

}  // namespace app
