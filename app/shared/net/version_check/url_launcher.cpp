/*
 * Reads the address as UTF-8 and passes it to Qt's desktop services, ignoring the returned success
 * flag.
 */
#include "app/shared/net/version_check/url_launcher.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace orbelan::net {

void DesktopUrlLauncher::open(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace orbelan::net
