/*
 * Gives the web site address, built in or replaced for this process by one that passes the checks
 * in set().
 */
#include "app/shared/common/storage/official_web_site.h"

#include <optional>

namespace app {
namespace {
std::optional<QUrl>& override() {
  static std::optional<QUrl> value;
  return value;
}
}  // namespace

QUrl OfficialWebSite::builtIn() { return QUrl(QStringLiteral("https://www.orbelan.com/")); }

QUrl OfficialWebSite::current() { return override() ? *override() : builtIn(); }

bool OfficialWebSite::set(const QUrl& address) {
  // An address with a user name or password before the host is refused too.
  if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty() ||
      !address.userInfo().isEmpty()) {
    return false;
  }
  override() = address;
  return true;
}

}  // namespace app
