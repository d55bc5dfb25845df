/*
 * Builds a card whose header unfolds a scrolling menu, with keyboard focus moving between the two.
 * Data comes in through setProps, which refreshes the header, replaces the list and lays the card
 * out again. Taps and Escape only go out through callbacks; the card changes its expanded state
 * when new props arrive. Rows handle mouse and keys themselves and find their list or card by
 * walking up their parents. The list creates widgets just for rows near the viewport, so code that
 * needs a certain row scrolls to it first.
 */
#include "app/shared/modules/connection/screen/selector_card.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QScroller>

#include <algorithm>
#include <cmath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/clock_animation.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {
namespace {

using tolm::TolmTheme;

// The search starts at `w` itself. It gives null for a row used outside such a card, and the key
// handling then falls through to the base class.
ConnectionSelectorCard* cardOf(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (auto* card = dynamic_cast<ConnectionSelectorCard*>(p)) return card;
  }
  return nullptr;
}

// Null for a card's header, which sits beside the list and not in it; keyPressEvent tells header
// and menu rows apart this way.
SelectorMenuList* listOf(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (auto* list = dynamic_cast<SelectorMenuList*>(p)) return list;
  }
  return nullptr;
}

// The header: one tap target, focusable while enabled.
class SelectorHeader final : public SelectorRow {
 public:
  explicit SelectorHeader(ConnectionSelectorCard* card) : SelectorRow(card), card_(card) {
    installRing(TolmTheme::radius.medium());
    // Paints nothing: the header draws the value itself, and this child only gives it an
    // accessibility node of its own. Clicks pass through it to the header.
    value_ = new screen::SemanticWidget(this);
    value_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QWidget* valueNode() const { return value_; }

  bool rowEnabled() const override { return card_->props().enabled; }
  void activate() override {
    if (card_->props().enabled && card_->props().onTap) card_->props().onTap();
  }
  // Brings focus policy, cursor and semantics in line with the card's props; setProps calls it
  // after storing new ones.
  void sync() {
    const auto& p = card_->props();
    setFocusPolicy(p.enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(p.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The row a user presses: a button that says what it chooses and what is chosen.
    const QString shown = (p.value + p.valueSuffix.value_or(QString())).simplified();
    screen::setSemantics(this, {}, {.button = true, .enabled = p.enabled, .expanded = p.expanded},
                         shown.isEmpty() ? p.label : p.label + QStringLiteral(", ") + shown);
    screen::setSemantics(value_, p.valueSemanticsId, {.container = false, .excludeChildren = true},
                         p.value + p.valueSuffix.value_or(QString()));
    // The arrow may have come or gone, which changes the text width without any resize event.
    placeValue();
    update();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    SelectorRow::resizeEvent(event);
    placeValue();
  }
  void paintEvent(QPaintEvent*) override {
    const auto& p = card_->props();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(QPointF(16, (height() - 24) / 2.0), screen::icon(p.iconName, 24));
    const QRect text = textRect();
    const QFont caption = screen::font(TolmTheme::fontSize.caption());
    painter.setFont(caption);
    painter.setPen(TolmTheme::colorFg.auxiliary());
    painter.drawText(QRect(text.left(), 8, text.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                     screen::elided(p.label, caption, text.width()));
    const QFont valueFont = screen::font(TolmTheme::fontSize.sectionTitle());
    const QRect line(text.left(), 25, text.width(), 22);
    painter.setPen(TolmTheme::colorFg.defaultValue());
    if (!p.valueSuffix) {
      painter.setFont(valueFont);
      painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, screen::elided(p.value, valueFont, line.width()));
    } else {
      // The suffix shrinks first: the value keeps its full width while it fits.
      const QFont suffixFont = screen::font(TolmTheme::fontSize.caption(), 500);
      // On a 100 px line a value 60 px wide takes 62 and leaves 38 for the suffix; one 120 px wide
      // is elided to 100 and leaves the suffix nothing.
      const int valueWidth = std::min(QFontMetrics(valueFont).horizontalAdvance(p.value) + 2, line.width());
      painter.setFont(valueFont);
      painter.drawText(QRect(line.left(), line.top(), valueWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       screen::elided(p.value, valueFont, valueWidth));
      painter.setFont(suffixFont);
      const QRect rest(line.left() + valueWidth, line.top(), line.width() - valueWidth, line.height());
      painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, screen::elided(*p.valueSuffix, suffixFont, rest.width()));
    }
    if (p.showArrow) {
      // A locked card keeps its arrow faint, so it does not invite a tap.
      painter.setOpacity(p.enabled ? 1.0 : 0.4);
      painter.drawPixmap(QPointF(width() - 16 - 20, (height() - 20) / 2.0),
                         screen::icon(p.expanded ? QStringLiteral("arrow_up.png") : QStringLiteral("arrow_down.png"), 20));
    }
  }

 private:
  QRect textRect() const {
    // At width 240 with an arrow, the text runs from 48 to 240 - 16 - 28 = 196, so it is 148 px
    // wide.
    const int left = 16 + 24 + 8;
    const int right = width() - 16 - (card_->props().showArrow ? 20 + 8 : 0);
    return QRect(left, 0, std::max(0, right - left), height());
  }
  void placeValue() {
    const QRect text = textRect();
    // The same top and height as the value line in paintEvent; the two have to change together, or
    // the node no longer covers the drawn text.
    value_->setGeometry(text.left(), 25, text.width(), 22);
  }

  ConnectionSelectorCard* card_;
  QWidget* value_;
};

}  // namespace

SelectorRow::SelectorRow(QWidget* parent) : SemanticWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void SelectorRow::installRing(double radius, int inset) {
  // Only the first call counts; a later radius or inset is ignored.
  if (ring_ != nullptr) return;
  ringInset_ = inset;
  ringBox_ = new QWidget(this);
  ringBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ringBox_->lower();
  ringBox_->setGeometry(rect().adjusted(inset, 0, -inset, 0));
  ring_ = new tolm::FocusRing(this, ringBox_, radius);
}

// An override in a subclass has to call this one, or the focus ring keeps the box of the old size.
void SelectorRow::resizeEvent(QResizeEvent* event) {
  if (ringBox_ != nullptr) ringBox_->setGeometry(rect().adjusted(ringInset_, 0, -ringInset_, 0));
  QWidget::resizeEvent(event);
}

void SelectorRow::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release and only inside the row, so dragging off the row before letting go cancels the
  // press.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && rowEnabled()) {
    activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SelectorRow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // A disabled row still consumes these keys; they do not travel on to its parent.
      if (rowEnabled()) activate();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
      if (auto* list = listOf(this)) {
        list->moveFocus(this, event->key());
        return;
      }
      // Outside a list only Down has a meaning; Up, Home and End go to the base class.
      if (event->key() == Qt::Key_Down) {
        // From an open card's header, Down enters its menu.
        if (auto* card = cardOf(this); card != nullptr && card->menuList() != nullptr) {
          card->menuList()->moveFocus(nullptr, Qt::Key_Home);
          return;
        }
      }
      break;
    case Qt::Key_Escape:
      if (auto* card = cardOf(this); card != nullptr && card->props().expanded && card->onEscape) {
        // Taken before the callback, which may lead to new props and so to the replacement of the
        // list holding this row. The header stays the same through setProps.
        QWidget* header = card->header();
        card->onEscape();
        if (header != nullptr) header->setFocus(Qt::OtherFocusReason);
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

// ---- the list ----

SelectorMenuList::SelectorMenuList(std::vector<SelectorMenuEntry> items, double contentHeight,
                                   std::optional<SelectedSpan> selected, QWidget* parent)
    : QAbstractScrollArea(parent), items_(std::move(items)), contentHeight_(contentHeight), selected_(selected) {
  setFrameShape(QFrame::NoFrame);
  // The bars are hidden but still hold the scroll position: offset() reads it from the vertical
  // one.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("background: transparent;"));
  // Running sums: heights 48, 48 and 60 give tops 0, 48 and 96 and a total of 156. The ascending
  // order is what the binary search in placeRows relies on.
  double top = 0;
  tops_.reserve(items_.size());
  for (const auto& item : items_) {
    tops_.push_back(top);
    top += item.height;
  }
  // Rows are laid end to end; the list scrolls over what they really take.
  contentHeight_ = std::max(contentHeight_, top);
  // Dragging with the left button scrolls the list; the settings below stop it dead at both ends.
  QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
  QScrollerProperties props = QScroller::scroller(viewport())->scrollerProperties();
  props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0);
  props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0);
  props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
  props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
  QScroller::scroller(viewport())->setScrollerProperties(props);
}

int SelectorMenuList::offset() const { return verticalScrollBar()->value(); }

void SelectorMenuList::updateRange() {
  // Content of 300 in a viewport of 180 scrolls from 0 to 120; content that fits gives 0. Rounding
  // up keeps the last fraction of a row reachable.
  const int max = std::max(0, static_cast<int>(std::ceil(contentHeight_ - viewport()->height())));
  verticalScrollBar()->setRange(0, max);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(static_cast<int>(kSelectorDefaultItemHeight));
}

void SelectorMenuList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
  // The first offset depends on the viewport's height, so it waits for the first resize with a
  // real one. Later resizes leave the user's position alone. updateRange has to run before,
  // because setValue clamps to the range.
  if (!initialApplied_ && viewport()->height() > 0) {
    initialApplied_ = true;
    verticalScrollBar()->setValue(
        static_cast<int>(std::lround(initialMenuOffset(selected_, viewport()->height(), contentHeight_))));
  }
  placeRows();
}

// The deltas are not needed: rows are placed from the scroll bar's absolute value.
void SelectorMenuList::scrollContentsBy(int, int) { placeRows(); }

bool SelectorMenuList::viewportEvent(QEvent* event) { return QAbstractScrollArea::viewportEvent(event); }

// Keeps live_ in step with the scroll position: drops distant rows, builds missing ones, positions
// those left and renews the tab order. It runs after each scroll and resize.
void SelectorMenuList::placeRows() {
  const int view = viewport()->height();
  const int width = viewport()->width();
  if (view <= 0 || items_.empty()) return;
  // Half a viewport is kept ready on either side: at offset 300 with a view of 200, rows between
  // 200 and 600 are built.
  const double top = offset() - view / 2.0;
  const double bottom = offset() + view * 1.5;
  // Finds the first row starting after `top`, then steps back to the one covering it. With tops 0,
  // 48, 96 and 144 and `top` 100, that is index 3, then 2. A negative `top` would give -1 and is
  // held at 0.
  auto first = std::upper_bound(tops_.begin(), tops_.end(), top);
  int from = static_cast<int>(std::max<std::ptrdiff_t>(0, (first - tops_.begin()) - 1));
  // Drop rows far out of view, except the one holding the focus.
  for (auto it = live_.begin(); it != live_.end();) {
    const double rowTop = tops_[static_cast<size_t>(it->first)];
    const bool near = rowTop + items_[static_cast<size_t>(it->first)].height > top && rowTop < bottom;
    // Removing the focused row would lose the keyboard focus, and with it the index from which the
    // arrow keys go on.
    if (!near && !it->second->hasFocus()) {
      // The widget is destroyed only when control returns to the event loop, so it is hidden now
      // to disappear at once.
      it->second->deleteLater();
      it->second->hide();
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = from; i < static_cast<int>(items_.size()) && tops_[static_cast<size_t>(i)] < bottom; ++i) {
    if (!live_.contains(i)) {
      QWidget* row = items_[static_cast<size_t>(i)].build();
      // Puts the row under the viewport, which then owns it. setParent leaves a widget hidden,
      // hence the show() below.
      row->setParent(viewport());
      live_[i] = row;
      row->show();
    }
  }
  for (auto& [index, row] : live_) {
    const auto& item = items_[static_cast<size_t>(index)];
    // Content position less scroll offset: a row with top 96 at offset 40 sits at y = 56.
    row->setGeometry(0, static_cast<int>(std::lround(tops_[static_cast<size_t>(index)])) - offset(), width,
                     static_cast<int>(std::lround(item.height)));
  }
  // Tab follows the rows in menu order, after the card's header.
  QWidget* previous = nullptr;
  if (auto* card = cardOf(this)) previous = card->header();
  for (auto& [index, row] : live_) {
    if (row->focusPolicy() == Qt::NoFocus) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, row);
    previous = row;
  }
}

// Knows only rows that are built at present, and only the row widget itself, not a child inside
// it. On -1, moveFocus treats Down like Home.
int SelectorMenuList::indexOf(QWidget* row) const {
  for (const auto& [index, w] : live_) {
    if (w == row) return index;
  }
  return -1;
}

// Scrolls as little as possible: a row already in full view stays put, one above is aligned to the
// top edge, one below to the bottom edge. In a view of 180 at offset 0, a row from 144 to 192
// moves the list to 12.
void SelectorMenuList::scrollToRow(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const double top = tops_[static_cast<size_t>(index)];
  const double bottom = top + items_[static_cast<size_t>(index)].height;
  if (top < offset()) {
    verticalScrollBar()->setValue(static_cast<int>(std::floor(top)));
  } else if (bottom > offset() + viewport()->height()) {
    verticalScrollBar()->setValue(static_cast<int>(std::ceil(bottom - viewport()->height())));
  }
  // Needed even when the offset did not change, since no scroll event comes then; callers count on
  // the row being in live_ afterwards.
  placeRows();
}

// Chooses the target from items_ rather than live_, so it can reach rows that have no widget yet.
// `from` is null when the focus comes from the header.
void SelectorMenuList::moveFocus(QWidget* from, int key) {
  const int count = static_cast<int>(items_.size());
  const int at = from != nullptr ? indexOf(from) : -1;
  int target = -1;
  auto focusable = [&](int i) { return items_[static_cast<size_t>(i)].focusable; };
  if (key == Qt::Key_Home || (key == Qt::Key_Down && at < 0)) {
    for (int i = 0; i < count && target < 0; ++i)
      if (focusable(i)) target = i;
  } else if (key == Qt::Key_End) {
    for (int i = count - 1; i >= 0 && target < 0; --i)
      if (focusable(i)) target = i;
  } else if (key == Qt::Key_Down) {
    for (int i = at + 1; i < count && target < 0; ++i)
      if (focusable(i)) target = i;
  } else if (key == Qt::Key_Up) {
    for (int i = at - 1; i >= 0 && target < 0; --i)
      if (focusable(i)) target = i;
    if (target < 0) {
      // Up from the first row goes back to the card's header.
      if (auto* card = cardOf(this); card != nullptr && card->header() != nullptr) {
        card->header()->setFocus(Qt::TabFocusReason);
      }
      return;
    }
  }
  // No focusable row in that direction: the focus stays where it is, without wrapping round.
  if (target < 0) return;
  // Comes before the focus change, because scrolling is what builds a distant target row.
  scrollToRow(target);
  if (auto it = live_.find(target); it != live_.end()) it->second->setFocus(Qt::TabFocusReason);
}

// ---- the card ----

ConnectionSelectorCard::ConnectionSelectorCard(QWidget* parent) : SemanticWidget(parent) {
  // Has to precede the first setSemantics, as naming a widget may already ask for its
  // accessibility interface.
  screen::installScreenAccessibility();
  header_ = new SelectorHeader(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  size_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(180), kit::easeOut(), this);
  QObject::connect(size_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const int shown = static_cast<int>(std::lround(value.toDouble()));
    // A changed height comes back through resizeEvent into layoutMenu; skipping an equal one
    // spares that extra pass.
    if (height() != shown || minimumHeight() != shown) setFixedHeight(shown);
    update();
  });
  size_->jumpTo(static_cast<double>(targetHeight()));
}

int ConnectionSelectorCard::targetHeight() const { return static_cast<int>(kSelectorHeaderHeight) + menuHeight_; }

SelectorMenuSizing ConnectionSelectorCard::sizing() const {
  SelectorMenuSizing s;
  const double item = props_.itemHeight.value_or(kSelectorDefaultItemHeight);
  // A given content height wins over the count: without one, 5 items of 40 make 200.
  s.contentHeight = props_.menuContentHeight.value_or(static_cast<double>(props_.menuItems.size()) * item);
  s.maxContentHeight = props_.maxMenuContentHeight.value_or(kSelectorDefaultMaxContent);
  s.stops = props_.menuHeightStops;
  return s;
}

void ConnectionSelectorCard::setProps(SelectorCardProps props) {
  // Read before props_ is overwritten, since it describes the menu as it was until now.
  const bool wasOpen = props_.expanded && list_ != nullptr;
  props_ = std::move(props);
  screen::setSemantics(this, props_.semanticsId, {.enabled = props_.enabled, .expanded = props_.expanded});
  static_cast<SelectorHeader*>(header_)->sync();
  // Every opening starts a fresh list (and scrolls to the selection again); an open
  // menu whose rows change gets a fresh list too.
  QWidget* focused = list_ != nullptr && list_->isAncestorOf(QApplication::focusWidget()) ? list_ : nullptr;
  // The index outlives the row widgets, which are about to go. It is read before the list is
  // hidden, because hiding takes the focus away from the row.
  int focusedIndex = focused != nullptr ? list_->indexOf(QApplication::focusWidget()) : -1;
  // -1 marks a menu that was closed: there is no position to keep, and the selection decides the
  // first offset.
  const int keepOffset = wasOpen ? list_->offset() : -1;
  if (list_ != nullptr) {
    list_->hide();
    list_->deleteLater();
    list_ = nullptr;
  }
  if (props_.expanded) {
    // A menu that was already open gets no selected span, so it does not jump to the selection;
    // its old offset is put back below.
    list_ = new SelectorMenuList(props_.menuItems, sizing().contentHeight, wasOpen ? std::nullopt : props_.selectedSpan,
                                 this);
    list_->show();
  }
  // Has to come before the offset is restored: the scroll range depends on the list's height, and
  // setValue clamps to that range.
  layoutMenu();
  if (list_ != nullptr && keepOffset >= 0) {
    list_->verticalScrollBar()->setValue(keepOffset);
    if (focusedIndex >= 0) {
      // Brings the row into view and so into live_, where the next line looks it up.
      list_->scrollToRow(focusedIndex);
      if (auto it = list_->liveRows().find(focusedIndex); it != list_->liveRows().end()) it->second->setFocus();
    }
  } else if (focused != nullptr) {
    // The menu closed while one of its rows had the focus, so the header takes it over.
    header_->setFocus();
  }
  update();
}

void ConnectionSelectorCard::setHeightLimit(std::optional<double> limit) {
  // An equal limit ends here, so it does not start the height animation again.
  if (limit_ == limit) return;
  limit_ = limit;
  layoutMenu();
}

QSize ConnectionSelectorCard::sizeHint() const {
  // Reports the final height for the current props, not the one the animation has reached.
  return {240, static_cast<int>(kSelectorHeaderHeight) + (props_.expanded ? selectorMenuHeight(sizing(), limit_) : 0)};
}

QSize ConnectionSelectorCard::minimumSizeHint() const { return {120, sizeHint().height()}; }

// Also runs on each step of the height animation. The target is worked out from props and limit,
// not from the current height, so it stays the same throughout.
void ConnectionSelectorCard::resizeEvent(QResizeEvent*) { layoutMenu(); }

void ConnectionSelectorCard::layoutMenu() {
  header_->setGeometry(0, 0, width(), static_cast<int>(kSelectorHeaderHeight));
  menuHeight_ = props_.expanded ? selectorMenuHeight(sizing(), limit_) : 0;
  // A card on screen grows and shrinks over 180 ms (the menu is clipped meanwhile);
  // one not shown yet takes its size at once.
  if (isVisible()) {
    size_->animateTo(static_cast<double>(targetHeight()));
  } else {
    size_->jumpTo(static_cast<double>(targetHeight()));
  }
  if (list_ != nullptr) {
    // With no height left for the menu the list is hidden but not deleted, and a larger limit
    // brings it back.
    const bool shown = menuHeight_ > 0;
    list_->setVisible(shown);
    const int listHeight = std::max(0, menuHeight_ - static_cast<int>(std::ceil(kSelectorMenuChrome)));
    // Starts 9 px below the header, clear of the divider that paintEvent draws at the header's
    // lower edge.
    list_->setGeometry(0, static_cast<int>(kSelectorHeaderHeight) + 8 + 1, width(), listHeight);
  }
  update();
}

void ConnectionSelectorCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The card's box is its current height, which grows and shrinks with the menu.
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 0, width(), height()), TolmTheme::radius.medium(), TolmTheme::radius.medium());
  p.fillPath(card, TolmTheme::colorBg.bgDefault());
  // On closing, `expanded` is already false while the card still shrinks, so the divider goes at
  // once.
  if (props_.expanded && menuHeight_ > 0) {
    p.fillRect(QRectF(16, kSelectorHeaderHeight, width() - 32, 0.5), TolmTheme::colorBorder.assist());
  }
}

}  // namespace connection
