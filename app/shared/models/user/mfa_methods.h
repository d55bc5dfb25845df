#pragma once

#include <QString>

namespace app {

// The account's second factors: a bound TOTP authenticator, the bound e-mail and
// the bound phone number without its country code (empty when none).
struct MfaMethods {
  bool totp = false;
  QString email;
  QString phone;
  friend bool operator==(const MfaMethods&, const MfaMethods&) = default;
};

}  // namespace app
