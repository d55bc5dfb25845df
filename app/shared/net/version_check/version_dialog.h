#pragma once

// The card of a version dialog: title, message and the two buttons (switch manager
// or cancel, and the website), 320 px wide.

#include "app/shared/net/version_check/version_checker.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace tolm {
class MModal;
}

namespace orbelan::net {

// The button row: what the secondary button says and whether the dialog may be
// dismissed follow from the scene.
struct VersionDialogActions {
  VersionDialogScene scene = VersionDialogScene::available;
  bool switchManagerMode() const { return scene != VersionDialogScene::available; }
  bool dismissible() const { return scene == VersionDialogScene::available; }
};

// Text keys of a scene.
QString versionDialogTitleKey(VersionDialogScene scene);
QString versionDialogMessageKey(VersionDialogScene scene);

class VersionDialog final : public QWidget {
 public:
  struct Props {
    VersionDialogScene scene = VersionDialogScene::available;
    std::function<void()> onSecondary;  // cancel, or switch manager
    std::function<void()> onPrimary;    // the website
  };
  explicit VersionDialog(Props props, QWidget* parent = nullptr);

  VersionDialogScene scene() const { return props_.scene; }
  tolm::MModal* card() const { return card_; }

 private:
  Props props_;
  tolm::MModal* card_ = nullptr;
};

}  // namespace orbelan::net
