#pragma once

#include <QUrl>

namespace app {

// The service's public web site, opened from the empty notice page. Only an https
// address is accepted.
struct OfficialWebSite {
  static QUrl current();
  // False (and nothing changes) for an address that is not https with a host.
  static bool set(const QUrl& address);
  static QUrl builtIn();
};

}  // namespace app
