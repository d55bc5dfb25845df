// Tab stops and page entries (see focus_order.h).
#include "app/kit/focus_order.h"

#include <algorithm>

#include "app/kit/page_transition.h"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

namespace kit {
namespace {

const char* const kEntryProperty = "kit.focusEntry";

bool isTabStop(const QWidget* w, const QWidget* top) {
  if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr) return false;
  // A scroll area is a frame round controls that Tab visits themselves; Qt makes it
  // a stop of its own, which shows nothing when reached.
  if (qobject_cast<const QScrollArea*>(w) != nullptr) return false;
  return w->isEnabled() && w->isVisibleTo(top);
}

QWidget* namedEntry(const QWidget* widget) {
  return widget->property(kEntryProperty).value<QPointer<QWidget>>().data();
}

}  // namespace

std::vector<QWidget*> tabStops(const QWidget* root) {
  std::vector<QWidget*> stops;
  if (root == nullptr) return stops;
  const QWidget* top = root->window();
  // A full turn of the window's chain from `root`: widgets reparented into it late sit
  // elsewhere in the chain.
  for (QWidget* w = root->nextInFocusChain(); w != nullptr && w != root; w = w->nextInFocusChain()) {
    if (root->isAncestorOf(w) && isTabStop(w, top)) stops.push_back(w);
  }
  return stops;
}

bool stepFocus(const std::vector<QWidget*>& stops, bool next) {
  if (stops.empty()) return false;
  const int count = static_cast<int>(stops.size());
  QWidget* focused = QApplication::focusWidget();
  // The focused stop itself, else the innermost stop holding the focus: a stop may
  // sit inside another (a close button on a tappable banner), and stepping from the
  // outer one would land on the inner one again and again.
  int at = -1;
  for (int i = 0; i < count && focused != nullptr; ++i) {
    QWidget* stop = stops[static_cast<size_t>(i)];
    if (stop == focused) {
      at = i;
      break;
    }
    if (stop->isAncestorOf(focused)) at = i;
  }
  const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  stops[static_cast<size_t>(to)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void setFocusEntry(QWidget* page, QWidget* entry) {
  if (page == nullptr) return;
  page->setProperty(kEntryProperty, QVariant::fromValue(QPointer<QWidget>(entry)));
}

bool focusEntry(QWidget* page, Qt::FocusReason reason) {
  if (page == nullptr) return false;
  const QWidget* top = page->window();
  QWidget* entry = namedEntry(page);
  if (entry == nullptr) {
    // A part of the page may name its own entry (a step that a screen shows inside it).
    for (QWidget* part : page->findChildren<QWidget*>()) {
      if (namedEntry(part) != nullptr && part->isVisibleTo(top)) {
        entry = part;
        break;
      }
    }
  }
  if (entry != nullptr && page->isAncestorOf(entry) && entry->isVisibleTo(top) && entry->isEnabled()) {
    QWidget* target = entry;
    while (target->focusProxy() != nullptr) target = target->focusProxy();
    if (isTabStop(target, top)) {
      target->setFocus(reason);
      return true;
    }
    if (focusEntry(entry, reason)) return true;
  }
  const std::vector<QWidget*> stops = tabStops(page);
  if (stops.empty()) return false;
  // The window's own buttons (a title bar drawn inside the page) come last.
  const auto inChrome = [page](const QWidget* w) {
    for (; w != nullptr && w != page; w = w->parentWidget()) {
      if (w->property(kWindowChromeProperty).toBool()) return true;
    }
    return false;
  };
  const auto firstOutside = std::find_if(stops.begin(), stops.end(), [&](QWidget* w) { return !inChrome(w); });
  (firstOutside != stops.end() ? *firstOutside : stops.front())->setFocus(reason);
  return true;
}

bool focusNamedEntry(QWidget* page, Qt::FocusReason reason) {
  if (page == nullptr) return false;
  QWidget* entry = namedEntry(page);
  if (entry == nullptr) return focusEntry(page, reason);
  const QWidget* top = page->window();
  if (!page->isAncestorOf(entry) || !entry->isVisibleTo(top) || !entry->isEnabled()) return false;
  QWidget* target = entry;
  while (target->focusProxy() != nullptr) target = target->focusProxy();
  if (isTabStop(target, top)) {
    target->setFocus(reason);
    return true;
  }
  const std::vector<QWidget*> stops = tabStops(entry);
  if (stops.empty()) return false;
  stops.front()->setFocus(reason);
  return true;
}

void keepChainPlace(QWidget* part) {
  if (part == nullptr) return;
  const auto takesTab = [](const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; };
  // Qt links only controls that take the focus: the last one before `part`'s place.
  QWidget* previous = nullptr;
  for (QWidget* w = part->previousInFocusChain(); w != nullptr && w != part; w = w->previousInFocusChain()) {
    if (!part->isAncestorOf(w) && takesTab(w)) {
      previous = w;
      break;
    }
  }
  if (previous == nullptr) return;
  std::vector<QWidget*> inside;
  if (takesTab(part)) inside.push_back(part);
  for (QWidget* w = part->nextInFocusChain(); w != nullptr && w != part; w = w->nextInFocusChain()) {
    if (part->isAncestorOf(w) && takesTab(w)) inside.push_back(w);
  }
  for (QWidget* w : inside) {
    QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

bool isShownOrComing(const QWidget* widget, const QWidget* ancestor) {
  if (widget == nullptr) return false;
  for (const QWidget* w = widget; w != nullptr && w != ancestor; w = w->parentWidget()) {
    if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    if (w->isWindow()) break;
  }
  return true;
}

bool focusIsWithinOrNowhere(const QWidget* page) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || page == nullptr) return true;
  if (focused->window() != page->window()) return false;
  return focused == page || focused == page->window() || page->isAncestorOf(focused);
}

}  // namespace kit
