#pragma once

#include <QUrl>

namespace app {

// Opens addresses in the user's browser; tests install a recorder.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool open(const QUrl& url) = 0;
};

// The desktop's default application for the address's scheme; false when none
// takes it (an "otpauth:" link without an authenticator application, say).
class DesktopUrlLauncher final : public UrlLauncher {
 public:
  bool open(const QUrl& url) override;
};

// Opens one of the web pages the product links to (the agreement, the privacy
// policy) in the launcher in use. When no application takes it, an error toast says
// the page could not be opened and names its address, for the user to open by hand.
// True when the page was opened.
bool openWebPage(const QUrl& url);

// The launcher in use: the one installed, else the desktop's.
UrlLauncher& urlLauncher();
void setUrlLauncher(UrlLauncher* launcher);

}  // namespace app
