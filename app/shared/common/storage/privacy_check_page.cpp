/*
 * Builds the page address from a host that can be replaced at run time.
 */
#include "app/shared/common/storage/privacy_check_page.h"

namespace app {

namespace {
QString& configuredHost() {
  static QString host;
  return host;
}
}  // namespace

QString PrivacyCheckPage::host() {
  return configuredHost().isEmpty() ? QStringLiteral("www.orbelan.com") : configuredHost();
}

void PrivacyCheckPage::setHost(const QString& host) { configuredHost() = host; }

QUrl PrivacyCheckPage::address() {
  // Assembled from parts, so the setting supplies the host alone and the scheme stays https.
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host());
  url.setPath(QStringLiteral("/service/yarv/portal/privacy-check"));
  return url;
}

}  // namespace app
