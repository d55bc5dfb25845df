/*
 * Answers whether a login methods message lists a given credential method. The named questions
 * differ only in the enum value they pass to offers, which searches the list; no state is kept.
 */
#include "app/shared/models/manager_config/global_config_login_methods_x.h"

#include <algorithm>

namespace app {

namespace pb = manager::v25::client;

bool GlobalConfigLoginMethodsX::offers(const LoginMethods& methods, pb::Auth::CredentialMethod method) {
  const auto& numbers = methods.methods();
  // The list is compared as plain integers, hence the cast of the enum. An empty list answers
  // false, and duplicates or order make no difference.
  return std::find(numbers.begin(), numbers.end(), static_cast<int>(method)) != numbers.end();
}

bool GlobalConfigLoginMethodsX::usernameAndPassword(const LoginMethods& m) {
  return offers(m, pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
}
bool GlobalConfigLoginMethodsX::phoneAndPassword(const LoginMethods& m) {
  return offers(m, pb::Auth::CREDENTIAL_PHONE_PASSWORD);
}
bool GlobalConfigLoginMethodsX::emailAndPassword(const LoginMethods& m) {
  return offers(m, pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
}
// Code and password sign-in are separate entries: a list holding just CREDENTIAL_PHONE_CODE
// answers true here and false in phoneAndPassword.
bool GlobalConfigLoginMethodsX::phoneCode(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_PHONE_CODE); }
bool GlobalConfigLoginMethodsX::emailCode(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_EMAIL_CODE); }
bool GlobalConfigLoginMethodsX::wechat(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_WECHAT); }
bool GlobalConfigLoginMethodsX::apple(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_APPLE); }
bool GlobalConfigLoginMethodsX::google(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_GOOGLE); }
bool GlobalConfigLoginMethodsX::passkey(const LoginMethods& m) { return offers(m, pb::Auth::CREDENTIAL_PASSKEY); }

}  // namespace app
