#include "app/shared/common/widgets/login_header/url_launcher.h"

#include "platform/url_launch/default_uri_launcher.h"

namespace app {
namespace {
UrlLauncher* installed = nullptr;
}

bool DesktopUrlLauncher::open(const QUrl& url) { return platform::launchDefaultForUri(url.toEncoded()).launched; }

UrlLauncher& urlLauncher() {
  static DesktopUrlLauncher desktop;
  return installed ? *installed : desktop;
}

void setUrlLauncher(UrlLauncher* launcher) { installed = launcher; }

}  // namespace app
