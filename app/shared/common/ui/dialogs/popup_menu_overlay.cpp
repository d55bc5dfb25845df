/*
 * Wraps an anchor widget so that a click or key press opens a menu below it. open() has the
 * builder make the menu, puts it in the anchor's window and installs an application-wide event
 * filter; place() positions it and close() undoes both. While the menu is open, that filter closes
 * it on Escape or an outside press and moves it along with the anchor. menu_ is the state they
 * share: it is null whenever no menu is open.
 */
#include "app/shared/common/ui/dialogs/popup_menu_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"

namespace appui {

MPopupMenuOverlay::MPopupMenuOverlay(QWidget* anchor, MenuBuilder menuBuilder, QWidget* parent)
    : QWidget(parent), anchor_(anchor), builder_(std::move(menuBuilder)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  new tolm::FocusRing(this, this, 4);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (anchor_ != nullptr) {
    anchor_->setParent(this);
    layout->addWidget(anchor_);
  }
}

MPopupMenuOverlay::~MPopupMenuOverlay() {
  *alive_ = false;
  // The menu is a child of the window and not of this widget, so it wouldn't be deleted along with
  // it.
  close();
}

// Accepting the press keeps the mouse with this widget, so the release arrives here too.
void MPopupMenuOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MPopupMenuOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Letting go outside the anchor cancels the click.
  if (rect().contains(event->position().toPoint())) {
    toggle();
  }
}

void MPopupMenuOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    event->accept();
    toggle();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MPopupMenuOverlay::toggle() { isOpen() ? close() : open(); }

void MPopupMenuOverlay::open() {
  if (isOpen() || !builder_) {
    return;
  }
  window_ = window();
  // The menu may keep this callback longer than the overlay lives, so it tests the shared flag
  // before it touches `this`.
  Close closeMenu = [weak = std::weak_ptr<bool>(alive_), this] {
    if (auto alive = weak.lock(); alive && *alive) close();
  };
  QWidget* menu = builder_(this, closeMenu);
  if (menu == nullptr) {
    return;
  }
  // As a child of the window the menu can extend beyond the anchor without being clipped.
  menu->setParent(window_);
  menu_ = menu;
  // Sized before placing, because place() needs the menu's width.
  menu->adjustSize();
  place();
  menu->raise();
  qApp->installEventFilter(this);
  // A kit menu takes the keyboard at once, as it does in a popup window.
  if (auto* kitMenu = dynamic_cast<tolm::MPopupMenu*>(menu); kitMenu != nullptr && kitMenu->isVisible()) {
    kitMenu->takeFocus();
  }
}

void MPopupMenuOverlay::close() {
  if (!menu_) {
    return;
  }
  qApp->removeEventFilter(this);
  QWidget* menu = menu_.data();
  // Cleared before the menu is hidden, so that events raised below find no open menu and a nested
  // close() returns at once.
  menu_ = nullptr;
  // The keyboard was in the menu: it goes back to the anchor.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && menu->isAncestorOf(focused) && isVisible()) {
    setFocus(Qt::OtherFocusReason);
  }
  menu->hide();
  // Deferred because the call can come from one of the menu's own handlers through closeMenu.
  menu->deleteLater();
}

void MPopupMenuOverlay::place() {
  if (!menu_ || !window_) {
    return;
  }
  if (!isVisible()) {
    menu_->hide();  // not shown while the anchor is off screen
    return;
  }
  // Right edges line up and the menu starts at the anchor's lower edge: an anchor of 40 x 30 at
  // (200, 100) gives (240, 130), so a menu 160 wide goes to (80, 130).
  const QPoint bottomRight = mapTo(window_, QPoint(width(), height()));
  menu_->move(bottomRight.x() - menu_->width(), bottomRight.y());
  menu_->show();
}

bool MPopupMenuOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (!menu_) {
    return false;
  }
  switch (event->type()) {
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && watched->isWidgetType() &&
          menu_->isAncestorOf(static_cast<QWidget*>(watched))) {
        close();
        // Consumed, so that the same Escape doesn't also close a dialog around the anchor.
        return true;
      }
      break;
    case QEvent::MouseButtonPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->isWindow() == false) {
        break;  // handled once, at the window that received it
      }
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint global = mouse->globalPosition().toPoint();
      const bool inMenu = menu_->rect().contains(menu_->mapFromGlobal(global));
      // A press on the anchor is left alone: closing here would make the release that follows open
      // the menu again.
      const bool inAnchor = rect().contains(mapFromGlobal(global));
      if (!inMenu && !inAnchor) {
        close();
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // Moving, resizing, showing or hiding a widget around the anchor can shift or hide it
      // without an event of its own, so its ancestors are watched too.
      if (watched == this || watched == window_ || (watched->isWidgetType() && static_cast<QWidget*>(watched)->isAncestorOf(this))) {
        place();
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace appui
