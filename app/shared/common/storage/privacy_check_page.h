// The privacy-check page of the service's web portal: the host is a setting, the
// path is fixed.
#pragma once

#include <QString>
#include <QUrl>

namespace app {

class PrivacyCheckPage {
 public:
  static QString host();
  // An empty host restores the built-in one.
  static void setHost(const QString& host);
  static QUrl address();
};

}  // namespace app
