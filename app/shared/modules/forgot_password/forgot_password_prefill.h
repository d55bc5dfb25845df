// What the sign-in screen hands the password recovery: the identifier the user
// already typed, and for a phone number the country it belongs to.
#pragma once

#include <QString>

#include <optional>

namespace app {

struct ForgotPasswordPrefillData {
  QString account;  // trimmed
  bool isPhone = false;
  bool isUsername = false;  // wins over isPhone
  std::optional<QString> dialCode;  // with or without "+"
  std::optional<QString> isoCode;
};

}  // namespace app
