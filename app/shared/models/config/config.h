#pragma once

#include <QString>

#include "app/kit/observable.h"

namespace app {

// Process-wide defaults of the sign-in and password-recovery screens, until the
// manager's login methods replace them.
class Config {
 public:
  // Login method to enabled flag.
  static kit::ObservableMap<QString, bool>& newLoginMethodResp();
  // Tab names of the sign-in and the password-recovery screens.
  static kit::ObservableList<QString>& newLoginTabsText();
  static kit::ObservableList<QString>& forgetTabsText();

  // Puts the three back to their initial values (tests, sign-out of a manager).
  static void resetToDefaults();
};

}  // namespace app
