/*
 * Hands web addresses to a replaceable launcher and tells the user with a toast when a page fails
 * to open. openWebPage asks urlLauncher() again at each call, so a newly installed launcher takes
 * effect at once.
 */
#include "app/shared/common/widgets/login_header/url_launcher.h"

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "platform/url_launch/default_uri_launcher.h"

namespace app {
namespace {
UrlLauncher* installed = nullptr;
}

bool DesktopUrlLauncher::open(const QUrl& url) { return platform::launchDefaultForUri(url.toEncoded()).launched; }

bool openWebPage(const QUrl& url) {
  if (urlLauncher().open(url)) return true;
  const QString address = url.toDisplayString();
  appui::showFeedbackErrorToast(i18n::tr(QStringLiteral("pageOpenFailed"), {{QStringLiteral("url"), address}}),
                                QStringLiteral("common.page.open.failed"));
  return false;
}

UrlLauncher& urlLauncher() {
  static DesktopUrlLauncher desktop;
  return installed ? *installed : desktop;
}

// Null brings the desktop launcher back. The pointer is only borrowed, so it must be reset before
// the installed launcher is destroyed.
void setUrlLauncher(UrlLauncher* launcher) { installed = launcher; }

}  // namespace app
