#pragma once

#include "app/shared/generated/manager_client.pb.h"

namespace app {

// Whether a manager's login methods offer one credential method each. Numbers the
// client does not define never match.
struct GlobalConfigLoginMethodsX {
  using LoginMethods = manager::v25::client::GlobalConfig::LoginMethods;

  static bool offers(const LoginMethods& methods, manager::v25::client::Auth::CredentialMethod method);

  static bool usernameAndPassword(const LoginMethods& methods);
  static bool phoneAndPassword(const LoginMethods& methods);
  static bool emailAndPassword(const LoginMethods& methods);
  static bool phoneCode(const LoginMethods& methods);
  static bool emailCode(const LoginMethods& methods);
  static bool wechat(const LoginMethods& methods);
  static bool apple(const LoginMethods& methods);
  static bool google(const LoginMethods& methods);
  static bool passkey(const LoginMethods& methods);
};

}  // namespace app
