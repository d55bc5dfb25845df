#pragma once

#include <QUrl>

namespace app {

// Opens addresses in the user's browser; tests install a recorder.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlLauncher final : public UrlLauncher {
 public:
  bool open(const QUrl& url) override;
};

// The launcher in use: the one installed, else the desktop's.
UrlLauncher& urlLauncher();
void setUrlLauncher(UrlLauncher* launcher);

}  // namespace app
