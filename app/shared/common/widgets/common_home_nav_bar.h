// The home page's navigation rail: 42 pixels wide, one icon item per destination,
// a tooltip over each, the unread dot on the event-notice item. The home page owns
// the selection: the rail shows `current` and reports the user's choices. The rail
// is one Tab stop (the current item); Up and Down move the focus within it, and the
// keyboard's focus chooses: an item that gains it by the keyboard is chosen at once.
// A click, Enter or Space chooses the item (again, when it is the current one).
#pragma once

#include <array>
#include <functional>

#include <QPointer>
#include <QWidget>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"
#include "app/shared/common/widgets/home_nav_destination.h"
#include "app/shared/common/widgets/text_lookup.h"

namespace tolm {
class FocusRing;
class MIconTolm;
}  // namespace tolm

namespace common {

class NavTooltip;

struct CommonHomeNavBarProps {
  HomeNavDestination current = HomeNavDestination::home;
  std::function<void(HomeNavDestination)> onSelect;
  int topSpacing = 10;
  // The event-notice controller's count of unread notices; none: never a dot. It
  // must outlive the rail.
  kit::Observable<int>* unreadCount = nullptr;
  TextLookup lookup;
};

class HomeNavItem : public QWidget {
 public:
  static constexpr int kEdge = 28;
  static constexpr int kDot = 7;

  HomeNavItem(HomeNavDestination destination, const TextLookup& lookup, QWidget* parent);
  ~HomeNavItem() override;

  HomeNavDestination destination() const { return destination_; }
  // Looks the tooltip and description up again (a new language).
  void retranslate(const TextLookup& lookup);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setDotShown(bool shown);
  bool isDotShown() const;
  QWidget* dot() const { return dot_; }
  bool isHovered() const { return hovered_; }
  QString tooltipText() const { return tooltipText_; }
  NavTooltip* tooltip() const { return tooltip_; }
  QString iconFile() const;

  // A tap (click, Enter or Space): what the rail does with it.
  std::function<void(HomeNavItem*)> onTap;
  std::function<void()> onFocusLost;
  // The item took the keyboard focus by Tab, Shift+Tab or an arrow.
  std::function<void(HomeNavItem*)> onKeyboardFocus;
  // Up (-1) or Down (+1): the rail moves the focus to the neighbour, if any.
  std::function<void(HomeNavItem*, int)> onStep;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void placeDot();
  void rebuildIcon();
  void hideTooltip();

  HomeNavDestination destination_;
  QString tooltipText_;
  bool selected_ = false;
  bool hovered_ = false;
  tolm::MIconTolm* icon_ = nullptr;
  QPointer<QWidget> dot_;  // owned by the rail
  QPointer<NavTooltip> tooltip_;
  tolm::FocusRing* ring_ = nullptr;
};

class CommonHomeNavBar : public QWidget {
 public:
  static constexpr int kWidth = 42;
  static constexpr int kItemGap = 8;
  static constexpr int kBottomSpacing = 10;

  explicit CommonHomeNavBar(CommonHomeNavBarProps props, QWidget* parent = nullptr);

  HomeNavDestination current() const { return props_.current; }
  // The home page's new selection, which becomes the rail's Tab stop. Focus follows
  // it to the new item when nothing in the window has focus or the focus is already
  // on the rail.
  void setCurrent(HomeNavDestination destination);
  HomeNavItem* item(HomeNavDestination destination) const;
  // The texts again in the language now in force.
  void retranslate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void select(HomeNavDestination destination);
  void setTabStop(HomeNavItem* stop);
  bool focusIsOnRail() const;

  CommonHomeNavBarProps props_;
  std::array<HomeNavItem*, 4> items_{};
  kit::Subscription unreadSubscription_;
};

}  // namespace common
