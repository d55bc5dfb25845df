// The dimmed layer of a modal route: covers the host's window, follows its size,
// centres the content and, when allowed, pops the modal on a tap outside it.
//
// It also holds the keyboard while it is up: the first focusable control of the
// content takes the focus on open, Tab and Shift+Tab cycle through the content's
// controls, focus that lands on the page behind is brought back, and when the
// modal closes the focus returns to where it was before: to that control, or, when
// the screen was rebuilt meanwhile, to the control that now carries its name, else
// to the start of the page behind. It never stays on nothing.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/kit/focus_home.h"

namespace kit {

class Navigator;

class ModalBarrier final : public QWidget {
 public:
  ModalBarrier(QWidget* window, QWidget* content, bool dismissible, Navigator* navigator);
  ~ModalBarrier() override;
  void detachNavigator() { navigator_ = nullptr; }

  // The content's controls that Tab visits, in the window's focus order.
  std::vector<QWidget*> focusableControls() const;
  // The widget that had the focus when the modal opened.
  QWidget* focusToRestore() const { return restoreFocus_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void focusFirst(Qt::FocusReason reason);
  void keepFocusInside(QWidget* now);
  // True for widgets inside this barrier or inside a layer stacked above it (a
  // modal opened later, a menu of the dialog).
  bool holdsOrIsBelow(const QWidget* widget) const;

  QWidget* content_;
  bool dismissible_;
  Navigator* navigator_;
  void giveFocusBack();

  QPointer<QWidget> restoreFocus_;
  QString restoreName_;          // the opener's identifier, to find it again after a rebuild
  QPointer<QWidget> pageBehind_;  // where the keyboard starts when the opener is gone
  std::optional<FocusLoss> openerLost_;  // the opener went in a rebuild just before
  QMetaObject::Connection focusWatch_;
};

}  // namespace kit
