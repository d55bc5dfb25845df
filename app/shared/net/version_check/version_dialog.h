#pragma once

// The card of a version dialog: title, message and the two buttons (switch manager
// or cancel, and the website), 320 px wide.

#include "app/shared/net/version_check/version_checker.h"

#include <QString>
#include <QWidget>

#include <algorithm>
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

  // The room a dialog has in a window of `windowWidth`: the barrier and the dialog
  // frame each keep 16 px on both sides.
  static int availableWidth(int windowWidth) { return std::max(0, windowWidth - 64); }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The card follows the window, never the size its own layout gave it.
  void fitToWindow();
  void settleBodyScroll();

  Props props_;
  tolm::MModal* card_ = nullptr;
  QWidget* watchedWindow_ = nullptr;
};

}  // namespace orbelan::net
