#pragma once

#include <QString>

namespace app {

// The official manager's addresses: the legacy host that older installations
// remember, the host that replaced it, and the address used when none is stored.
struct OfficialManagerAddresses {
  QString legacyHost;
  QString currentHost;
  QString defaultAddress;

  // The addresses in force: the built-in ones unless a test or the start-up set others.
  static const OfficialManagerAddresses& current();
  static void set(OfficialManagerAddresses addresses);
  static OfficialManagerAddresses builtIn();
};

}  // namespace app
