#include "app/shared/common/widgets/login_header/url_launcher.h"

#include <QDesktopServices>

namespace app {
namespace {
UrlLauncher* installed = nullptr;
}

bool DesktopUrlLauncher::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

UrlLauncher& urlLauncher() {
  static DesktopUrlLauncher desktop;
  return installed ? *installed : desktop;
}

void setUrlLauncher(UrlLauncher* launcher) { installed = launcher; }

}  // namespace app
