/*
 * Draws a vertical rail of navigation tabs and turns clicks and keys into destination choices.
 * Items report through callbacks that the bar sets; the bar moves the focus, keeps a single item
 * in the Tab order and passes the choice to onSelect. Choosing does not change the current
 * destination by itself: only setCurrent() does, and it also updates the selected look and the tab
 * stop. Items are stored by the number of their destination, which is also the order the arrow
 * keys follow.
 */
#include "app/shared/common/widgets/common_home_nav_bar.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/registry/tolm_wrappers.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/component_kit/core/accessibility.h"

namespace common {
namespace {

const QColor kHoverColor(0x11, 0x11, 0x11, 20);  // #111111 at 8 %
constexpr double kItemRadius = 8;

// Works on a copy of the default layout, so its entries other than width and height are kept.
tolm::VariantConfig railIconVariant() {
  tolm::Json layout = tolm::micon::getTolmVariant().layout();
  layout["width"] = "28px";
  layout["height"] = "28px";
  return tolm::micon::getTolmVariant().copyWith({.layout = layout});
}

}  // namespace

HomeNavItem::HomeNavItem(HomeNavDestination destination, const TextLookup& lookup, QWidget* parent)
    : QWidget(parent), destination_(destination) {
  const HomeNavEntry& entry = homeNavEntry(destination);
  // A page tab of the rail, named by the page's name (its tip).
  tolm::setAccessibleKind(this, tolm::AccessibleKind::tab);
  setObjectName(entry.identifier);
  retranslate(lookup);
  setFixedSize(kEdge, kEdge);
  // Keyboard focus only: a click gives the focus itself, after noting whether the
  // item had it (the tap rule depends on that).
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  rebuildIcon();
  if (destination == HomeNavDestination::eventNotice) {
    tolm::MIconProps dotProps{.variant = tolm::micon::embeddedIconVariant(),
                              .icon = sharedIconPath("event_notice_dot.svg"),
                              .width = kDot,
                              .height = kDot,
                              .fillUnset = true};
    // A sibling rather than a child: it reaches 1 pixel outside the icon's box,
    // which a child would lose to clipping.
    auto* dot = new tolm::MIcon(dotProps, parent);
    dot->setObjectName("event-notice-dot");
    // The dot lies over the item's corner, so clicks on it must pass through to the item.
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot->hide();
    dot_ = dot;
  }
  ring_ = new tolm::FocusRing(this, this, kItemRadius);
}

// The tooltip is a child of the window and not of the item, so it would stay on screen after the
// item is gone.
HomeNavItem::~HomeNavItem() { hideTooltip(); }

void HomeNavItem::retranslate(const TextLookup& lookup) {
  tooltipText_ = lookUpText(lookup, homeNavEntry(destination_).tooltipKey);
  setAccessibleName(tooltipText_);
  // An open tooltip still shows the old text; the next hover makes one with the new text.
  if (tooltip_) hideTooltip();
}

void HomeNavItem::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // As a sibling, the dot does not move along with the item by itself.
  placeDot();
}

// move() sets the dot's left edge, so kDot is taken off to bring its right edge to x() + kEdge +
// 1. Item and dot share a parent, so x() and y() need no mapping.
void HomeNavItem::placeDot() {
  // Over the icon's top-right corner, 1 pixel outside it.
  if (dot_) dot_->move(x() + kEdge + 1 - kDot, y() - 1);
}

// Replaces the icon widget whole, since the selected and normal looks come from different files.
void HomeNavItem::rebuildIcon() {
  const HomeNavEntry& entry = homeNavEntry(destination_);
  delete icon_;
  tolm::Json props = {{"icon", sharedIconPath(selected_ ? entry.selectedIcon : entry.normalIcon)}, {"fillUnset", true}};
  icon_ = new tolm::MIconTolm(railIconVariant(), props, this);
  // The icon covers the whole item, so it must leave the mouse to the item beneath it.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon_->setGeometry(0, 0, kEdge, kEdge);
  // A child added to a parent already on screen stays hidden until shown, which matters when a
  // selection change rebuilds the icon. Lowering it puts it beneath the item's other children
  // again.
  icon_->show();
  icon_->lower();
}

QString HomeNavItem::iconFile() const {
  const HomeNavEntry& entry = homeNavEntry(destination_);
  return selected_ ? entry.selectedIcon : entry.normalIcon;
}

void HomeNavItem::setSelected(bool selected) {
  // setCurrent() calls this on the whole rail, so the early return spares the items whose state
  // stays the same a new icon.
  if (selected == selected_) return;
  selected_ = selected;
  tolm::setAccessibleChecked(this, selected);
  rebuildIcon();
  update();
}

void HomeNavItem::setDotShown(bool shown) {
  if (!dot_) return;
  placeDot();
  dot_->setVisible(shown);
  // Items made after the dot stack above it in the shared parent, so it is raised again here.
  dot_->raise();
}

// isHidden() looks at the dot's own state, so the answer also holds while the window is not yet
// shown; isVisible() would be false then.
bool HomeNavItem::isDotShown() const { return dot_ && !dot_->isHidden(); }

void HomeNavItem::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kItemRadius, kItemRadius);
  painter.fillPath(shape, kHoverColor);
}

void HomeNavItem::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  update();
  QWidget* overlay = window();
  // The tip is a child of the window so that the narrow rail does not clip it, and its place is
  // mapped to window coordinates. An item that is itself the window gets no tip.
  if (!tooltip_ && overlay != this) {
    auto* tip = new NavTooltip(tooltipText_, overlay);
    tip->placeAbove(QRect(mapTo(overlay, QPoint(0, 0)), size()));
    tip->raise();
    tip->show();
    tooltip_ = tip;
  }
}

void HomeNavItem::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  update();
  hideTooltip();
}

void HomeNavItem::hideTooltip() {
  // Deleting null does nothing, so callers need not check whether a tip is open.
  delete tooltip_.data();
  tooltip_ = nullptr;
}

void HomeNavItem::mouseReleaseEvent(QMouseEvent* event) {
  // A press released outside the item is no tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
    onTap(this);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void HomeNavItem::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (onTap) onTap(this);
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Up steps by -1 and Down by 1 in destination order; the bar's handler checks the ends.
      if (onStep) onStep(this, event->key() == Qt::Key_Up ? -1 : 1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void HomeNavItem::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Only the keyboard's moves choose: focus given back after a dialog, or on the
  // window's activation, does not.
  const Qt::FocusReason reason = event->reason();
  if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && onKeyboardFocus) onKeyboardFocus(this);
}

void HomeNavItem::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusLost) onFocusLost();
}

CommonHomeNavBar::CommonHomeNavBar(CommonHomeNavBarProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setObjectName("common-home-nav-bar");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, props_.topSpacing, 0, kBottomSpacing);
  column->setSpacing(kItemGap);
  for (HomeNavDestination destination : kHomeNavDestinations) {
    auto* entry = new HomeNavItem(destination, props_.lookup, this);
    entry->setSelected(destination == props_.current);
    // A tap chooses once: the item it focuses, or the one that had the focus or is
    // current already (the home page refreshes then).
    entry->onTap = [this](HomeNavItem* tapped) {
      // The mouse reason given to setFocus() is one that focusInEvent() does not report, so the
      // select() below is the only choice this tap makes.
      setTabStop(tapped);
      tapped->setFocus(Qt::MouseFocusReason);
      select(tapped->destination());
    };
    entry->onKeyboardFocus = [this](HomeNavItem* focused) {
      setTabStop(focused);
      // Arriving on the current item only focuses it, so tabbing back to the rail does not choose
      // the same page again.
      if (focused->destination() != props_.current) select(focused->destination());
    };
    entry->onStep = [this](HomeNavItem* from, int step) {
      // The steps do not wrap: Up from destination 0 gives -1 and is ignored, as is Down from the
      // last item.
      const int next = static_cast<int>(from->destination()) + step;
      if (next >= 0 && next < static_cast<int>(items_.size())) {
        HomeNavItem* to = items_[static_cast<std::size_t>(next)];
        setTabStop(to);
        // The Tab reason makes focusInEvent() report this as a keyboard move, and through
        // onKeyboardFocus the arrow key also selects the page.
        to->setFocus(Qt::TabFocusReason);
      }
    };
    // Qt has already set the new focus widget when the focus-out event arrives, so a move from one
    // item to another is not taken for leaving the rail.
    entry->onFocusLost = [this] {
      // Tab comes back to the rail at the current destination.
      if (!focusIsOnRail()) setTabStop(item(props_.current));
    };
    column->addWidget(entry, 0, Qt::AlignHCenter);
    // The slot is the destination's number, so item() needs no search. The calls after the loop
    // walk the whole array and need each slot filled.
    items_[static_cast<std::size_t>(destination)] = entry;
  }
  column->addStretch(1);
  setTabStop(item(props_.current));
  if (props_.unreadCount) {
    HomeNavItem* notices = item(HomeNavDestination::eventNotice);
    // Shows the dot for the count as it stands now; the listener below takes care of later
    // changes.
    notices->setDotShown(props_.unreadCount->value() > 0);
    // Capturing the item is enough: it is a child of the bar, and the bar's members, this
    // subscription among them, are destroyed before QWidget deletes the children.
    unreadSubscription_ = props_.unreadCount->listen([notices](const int& count) { notices->setDotShown(count > 0); });
  }
}

void CommonHomeNavBar::retranslate() {
  for (HomeNavItem* entry : items_) entry->retranslate(props_.lookup);
}

HomeNavItem* CommonHomeNavBar::item(HomeNavDestination destination) const {
  return items_[static_cast<std::size_t>(destination)];
}

void CommonHomeNavBar::select(HomeNavDestination destination) {
  if (props_.onSelect) props_.onSelect(destination);
}

void CommonHomeNavBar::setTabStop(HomeNavItem* stop) {
  // One item takes Tab, so the rail is a single stop and the arrow keys move within it. The others
  // can still be given the focus by setFocus(), which does not look at the policy.
  for (HomeNavItem* entry : items_) entry->setFocusPolicy(entry == stop ? Qt::TabFocus : Qt::NoFocus);
}

bool CommonHomeNavBar::focusIsOnRail() const {
  QWidget* focused = QApplication::focusWidget();
  return std::find(items_.begin(), items_.end(), focused) != items_.end();
}

// Never calls onSelect, so it may be called from within that callback. The focus is moved with a
// reason that focusInEvent() does not report, which keeps this from choosing a page again.
void CommonHomeNavBar::setCurrent(HomeNavDestination destination) {
  if (destination == props_.current) return;
  // Set before the focus moves, because onFocusLost reads it to place the tab stop.
  props_.current = destination;
  for (HomeNavItem* entry : items_) entry->setSelected(entry->destination() == destination);
  QWidget* focused = QApplication::focusWidget();
  // The focus follows only if it was on the rail, on the window itself or nowhere; a field in the
  // page that has it keeps it.
  const bool followFocus = focusIsOnRail() || focused == nullptr || focused == window();
  setTabStop(item(destination));
  if (followFocus) item(destination)->setFocus(Qt::OtherFocusReason);
}

void CommonHomeNavBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tolm::TolmTheme::colorBg.bgDefault());
  const double border = tolm::TolmTheme::borderWidth.light();
  // The line lies inside the right edge: on a 60-pixel rail with a 1-pixel border it would fill x
  // from 59 to 60.
  painter.fillRect(QRectF(width() - border, 0, border, height()), tolm::TolmTheme::colorBorder.assist());
}

}  // namespace common
