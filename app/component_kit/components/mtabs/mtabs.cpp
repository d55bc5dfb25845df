/*
 * Draws a row of text tabs on a strip that may be wider than the widget and slides sideways inside
 * it. Props, hover, press and the selected value feed rebuild(), which works out a look for each
 * tab from the variant and theme and then scrolls the selected tab into view. Clicks and the
 * selecting keys meet in handleTap(), which writes the controller unless the caller holds the
 * value, and then tells the caller. placeStrip() clamps the scroll offset and turns it into
 * geometry, so code that changes offset_ has to call it afterwards.
 */
#include "app/component_kit/components/mtabs/mtabs.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/style_read.h"

namespace tolm {
namespace {

// Gives the label box its height when the variant sets none: a 16 px font gets a box of 24 px.
constexpr double kLineHeight = 1.5;

// Reports enter and leave of one tab to the row.
class HoverWatch final : public QObject {
 public:
  // The tab is the parent, so the watch is deleted along with it.
  HoverWatch(QWidget* tab, std::function<void(bool)> onHover) : QObject(tab), onHover_(std::move(onHover)) {
    tab->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) onHover_(true);
    if (event->type() == QEvent::Leave) onHover_(false);
    // Not consumed: the tab still needs the event for its own hover handling.
    return false;
  }

 private:
  std::function<void(bool)> onHover_;
};

// The fade over one edge of the row, from clear to the background behind the tabs.
class EdgeFade final : public QWidget {
 public:
  EdgeFade(bool left, QWidget* parent) : QWidget(parent), left_(left) {
    // Clicks on a faded edge fall through to the tab beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor solid = parentWidget()->palette().color(QPalette::Window);
    // Same red, green and blue with alpha 0, so the fade changes in opacity and not in hue.
    QColor clear = solid;
    clear.setAlpha(0);
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), 0));
    gradient.setColorAt(0, left_ ? solid : clear);
    gradient.setColorAt(1, left_ ? clear : solid);
    painter.fillRect(rect(), gradient);
    // A small chevron at the very edge: the row goes on that way, even where the
    // fade lies over the gap between two tabs.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x90, 0x93, 0x99), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double mid = height() / 2.0;
    // The tip lies 3.5 from the edge and the arms open inwards: at width 16 the right chevron has
    // its tip at x 12.5 and its arms end at 9.
    const double x = left_ ? 3.5 : width() - 3.5;
    const double depth = left_ ? 3.5 : -3.5;
    const QPointF chevron[3] = {{x + depth, mid - 4}, {x, mid}, {x + depth, mid + 4}};
    painter.drawPolyline(chevron, 3);
  }

 private:
  bool left_;
};

}  // namespace

TabLabel::TabLabel(QWidget* parent) : QAbstractButton(parent) {
  // setChecked() in setLook() has no effect on a button that is not checkable.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::ClickFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  new FocusRing(this, this, 4);
}

void TabLabel::keyPressEvent(QKeyEvent* event) {
  // A copy: the handler may delete this tab; nothing of it is touched afterwards.
  if (const auto handler = onKey; handler && handler(event)) {
    event->accept();
    return;
  }
  // Skips QAbstractButton's handler, which would click on Space and move the focus on arrow keys
  // by its own rules; handleKey() decides both. Unused keys go on to the parent.
  QWidget::keyPressEvent(event);
}

QFont TabLabel::labelFont() const {
  QFont font = QApplication::font();
  // Qt needs a pixel size above 0, so a size that rounds to 0 becomes 1.
  font.setPixelSize(std::max(1, int(std::lround(look_.fontSize))));
  return font;
}

void TabLabel::setLook(const Look& look) {
  look_ = look;
  setChecked(look.selected);
  updateGeometry();
  update();
}

// The width is rounded up so that a label of 40.2 px gets 41 and is not elided for a fraction. The
// underline adds no height; it is drawn over the bottom of the tab.
QSize TabLabel::sizeHint() const {
  QFontMetricsF metrics(labelFont());
  int width = int(std::ceil(metrics.horizontalAdvance(text())));
  if (widthLimit_ > 0) width = std::min(width, widthLimit_);
  double labelHeight = look_.height.value_or(look_.fontSize * kLineHeight);
  return QSize(width, int(std::ceil(labelHeight + 2 * look_.verticalPadding)));
}

// A tab never gets narrower than its label (or its limit); the row scrolls instead.
QSize TabLabel::minimumSizeHint() const { return sizeHint(); }

void TabLabel::setWidthLimit(int limit) {
  limit = std::max(0, limit);
  // placeStrip() runs twice in one scroll and sets the limit both times; an unchanged limit must
  // not invalidate the layout again.
  if (limit == widthLimit_) return;
  widthLimit_ = limit;
  updateGeometry();
  update();
}

QString TabLabel::shownText() const {
  return QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, width());
}

// Centred on the bottom edge: in a tab of 60 by 40, an underline of 20 by 2 starts at (20, 38).
// Without a set width it spans the tab.
QRectF TabLabel::indicatorRect() const {
  double w = look_.indicatorWidth.value_or(width());
  double h = look_.indicatorHeight;
  return QRectF((width() - w) / 2, height() - h, w, h);
}

void TabLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = labelFont();
  painter.setFont(font);
  painter.setPen(look_.color);
  QRectF label = QRectF(rect()).adjusted(0, look_.verticalPadding, 0, -look_.verticalPadding);
  const QString shown = shownText();
  Qt::Alignment align = (look_.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
  painter.drawText(label, align | Qt::TextSingleLine, shown);
  if (look_.selected) painter.fillRect(indicatorRect(), look_.indicatorColor);
}

MTabs::MTabs(MTabsProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  strip_ = new QWidget(this);
  strip_->setObjectName(QStringLiteral("mtabs-row"));
  row_ = new QHBoxLayout(strip_);
  row_->setSpacing(0);
  row_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  fadeLeft_ = new EdgeFade(true, this);
  fadeRight_ = new EdgeFade(false, this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  controller_.attach(props_.controller, [&] { return new MTabsController(props_.selectedIndex); });
  makeTabs();
  rebuild();
}

// The link's callback runs rebuild(), which reads members that are destroyed before controller_
// is, so the link is cut first.
MTabs::~MTabs() { controller_.detach(); }

// The index may come from outside and is clamped: with 3 tabs, 7 gives 2 and -1 gives 0. An empty
// row returns early because the upper bound would be -1, below the lower one.
int MTabs::effectiveSelectedIndex() const {
  if (props_.tabs.isEmpty()) return 0;
  int index = props_.controller || !props_.onChanged ? controller_->value() : props_.selectedIndex;
  return std::clamp(index, 0, int(props_.tabs.size()) - 1);
}

// The list may be shorter than the tabs; a missing, unset or blank entry counts as no identifier.
std::optional<QString> MTabs::semanticIdentifierAt(int index) const {
  if (index < 0 || index >= int(props_.tabSemanticIdentifiers.size())) return std::nullopt;
  const auto& entry = props_.tabSemanticIdentifiers[std::size_t(index)];
  if (!entry) return std::nullopt;
  QString trimmed = entry->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// When the property holds the value, nothing is selected here: the underline moves once the caller
// passes the new index to setProps(). The callback also runs for a tap on the tab already
// selected.
void MTabs::handleTap(int index) {
  if (!isControlledByProp()) controller_->setValue(index);
  if (const auto onChanged = props_.onChanged) onChanged(index);  // a copy: it may delete the tabs
}

void MTabs::setHovered(int index) {
  if (index == hovered_) return;
  hovered_ = index;
  rebuild();
}

void MTabs::setPressed(int index) {
  if (index == pressed_) return;
  pressed_ = index;
  rebuild();
}

void MTabs::setProps(MTabsProps props) {
  MTabsProps old = std::move(props_);
  props_ = std::move(props);
  if (props_.controller != old.controller) {
    controller_.detach();
    controller_.attach(props_.controller, [&] { return new MTabsController(props_.selectedIndex); });
  } else if (controller_.owned() && !props_.onChanged && props_.selectedIndex != old.selectedIndex) {
    // Compared with the old property, not with the controller: if the user has moved from 0 to 2,
    // passing 0 again keeps 2.
    controller_->setValue(props_.selectedIndex);
  }
  // With equal labels the tab widgets stay, and with them the keyboard focus, hover and press.
  if (props_.tabs != old.tabs) makeTabs();
  rebuild();
}

void MTabs::makeTabs() {
  for (TabLabel* tab : tabs_) delete tab;
  for (QWidget* gap : gaps_) delete gap;
  tabs_.clear();
  gaps_.clear();
  // These index the tabs just deleted and would give the new ones a stale look.
  hovered_ = -1;
  pressed_ = -1;
  for (int i = 0; i < props_.tabs.size(); ++i) {
    if (i > 0) {
      auto* gap = new QWidget(strip_);
      gap->setAttribute(Qt::WA_TransparentForMouseEvents);
      gaps_.push_back(gap);
      row_->addWidget(gap);
    }
    auto* tab = new TabLabel(strip_);
    setAccessibleKind(tab, AccessibleKind::tab);
    tab->setText(props_.tabs[i]);
    // The captured index stays right because tabs are replaced as a whole, not inserted or removed
    // singly.
    tab->onKey = [this, i](QKeyEvent* event) { return handleKey(i, event); };
    connect(tab, &QAbstractButton::clicked, this, [this, i] { handleTap(i); });
    connect(tab, &QAbstractButton::pressed, this, [this, i] { setPressed(i); });
    connect(tab, &QAbstractButton::released, this, [this] { setPressed(-1); });
    new HoverWatch(tab, [this, i](bool entered) {
      if (entered) {
        setHovered(i);
      } else if (hovered_ == i) {
        // The check keeps a late leave from clearing a hover that another tab has already taken.
        setHovered(-1);
      }
    });
    tabs_.push_back(tab);
    row_->addWidget(tab);
  }
}

void MTabs::rebuild() {
  ThemeResolver resolver(*props_.theme);
  StateStyleResolver states(resolver);
  const Json& layout = props_.variant.layout();
  // Left unset when the variant has none. It decides the label box, its alignment and whether the
  // row's height is fixed.
  std::optional<double> height = styleDimension(resolver, layout, "height");
  double verticalPadding = styleDimension(resolver, layout, "verticalPadding").value_or(0);
  double tabGap = styleDimension(resolver, layout, "tabGap").value_or(16);
  double indicatorHeight = styleDimension(resolver, layout, "indicatorHeight").value_or(2);
  std::optional<double> indicatorWidth = styleDimension(resolver, layout, "indicatorWidth");
  double horizontalPadding = styleDimension(resolver, layout, "horizontalPadding").value_or(0);

  int pad = int(std::lround(horizontalPadding));
  row_->setContentsMargins(pad, 0, pad, 0);
  for (QWidget* gap : gaps_) gap->setFixedWidth(int(std::lround(tabGap)));

  int selected = effectiveSelectedIndex();
  for (int i = 0; i < int(tabs_.size()); ++i) {
    std::optional<std::string_view> key;
    // Press is tested first, since a tab under a pressed mouse button is normally hovered too.
    if (i == pressed_) {
      key = kActiveStateKey;
    } else if (i == hovered_) {
      key = kHoverStateKey;
    }
    Json appearance = states.resolve(props_.variant.appearance(), key);
    TabLabel::Look look;
    look.selected = i == selected;
    look.color = look.selected ? styleColor(resolver, appearance, "selectedColor").value_or(QColor(0x16, 0x77, 0xFF))
                               : styleColor(resolver, appearance, "unselectedColor").value_or(QColor(0x30, 0x31, 0x33));
    look.indicatorColor = styleColor(resolver, appearance, "indicatorColor").value_or(look.color);
    look.fontSize = styleDimension(resolver, appearance, "fontSize").value_or(16);
    look.verticalPadding = verticalPadding;
    look.indicatorHeight = indicatorHeight;
    look.indicatorWidth = indicatorWidth;
    look.centred = height.has_value();
    look.height = height;
    TabLabel* tab = tabs_[std::size_t(i)];
    tab->setLook(look);
    // Tab reaches the selected tab only; the arrows move between the others.
    tab->setFocusPolicy(i == selected ? Qt::StrongFocus : Qt::ClickFocus);
    std::optional<QString> id = semanticIdentifierAt(i);
    // An empty name clears an identifier left from earlier props.
    tab->setObjectName(id.value_or(QString()));
    tab->setAccessibleName(props_.tabs[i].simplified());
  }
  if (height) {
    // Matches TabLabel::sizeHint(): a height of 40 with a padding of 4 gives 48.
    setFixedHeight(int(std::lround(*height + 2 * verticalPadding)));
  } else {
    // Undoes setFixedHeight() from an earlier variant, which sets both bounds.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
  updateGeometry();
  update();
  scrollToTab(selected);
}

QSize MTabs::sizeHint() const { return strip_->sizeHint(); }

// Width 0 lets a parent make the row narrower than its tabs, which then scroll.
QSize MTabs::minimumSizeHint() const { return {0, sizeHint().height()}; }

void MTabs::resizeEvent(QResizeEvent*) { scrollToTab(effectiveSelectedIndex()); }

// Asks isHidden() and not isVisible(), so the answer also holds before the row itself is shown.
bool MTabs::fadesLeft() const { return !fadeLeft_->isHidden(); }

bool MTabs::fadesRight() const { return !fadeRight_->isHidden(); }

void MTabs::placeStrip() {
  // A tab wider than the row leaves room for a glimpse of its neighbours.
  const int limit = tabs_.size() > 1 ? std::max(kEdgeFade, width() - 2 * kEdgeFade) : std::max(1, width());
  // In a row of 200 with several tabs the limit is 168. It has to be set before the strip's
  // minimum width is read, as that adds up the tabs' widths. A row without a width yet sets no
  // limit.
  for (TabLabel* tab : tabs_) tab->setWidthLimit(width() > 0 ? limit : 0);
  const int least = strip_->minimumSizeHint().width();
  // At least the row's width, so the upper bound of the clamp cannot be negative: a strip of 300
  // in a row of 200 scrolls from 0 to 100.
  const int stripWidth = std::max(width(), least);
  offset_ = std::clamp(offset_, 0, stripWidth - width());
  strip_->setGeometry(-offset_, 0, stripWidth, height());
  // Placed now, shown or not, so that the tabs' positions can be read at once.
  if (QLayout* layout = strip_->layout()) layout->setGeometry(QRect(0, 0, stripWidth, height()));
  // The row goes on beyond an edge: that edge fades out.
  const int fade = std::min(kEdgeFade, width() / 4);
  fadeLeft_->setGeometry(0, 0, fade, height());
  fadeRight_->setGeometry(width() - fade, 0, fade, height());
  fadeLeft_->setVisible(offset_ > 0);
  fadeRight_->setVisible(offset_ + width() < stripWidth);
  fadeLeft_->raise();
  fadeRight_->raise();
}

void MTabs::scrollToTab(int index) {
  // Brings the layout up to date first; the tab's geometry read below may otherwise be stale.
  placeStrip();
  if (index < 0 || index >= int(tabs_.size())) return;
  const QRect tab = tabs_[std::size_t(index)]->geometry();
  // Room for part of the neighbours, so that the row shows it goes on.
  const int margin = std::min(16, std::max(0, (width() - tab.width()) / 2));
  if (tab.width() >= width()) {
    offset_ = tab.left();  // too wide for the row: its label's start shows
  } else if (tab.left() - margin < offset_) {
    // May fall below 0, as for the first tab; the closing placeStrip() clamps it.
    offset_ = tab.left() - margin;
  } else if (tab.right() + 1 + margin > offset_ + width()) {
    // QRect::right() is one less than the true edge, hence the 1. In a row of 200, a tab from 180
    // to 240 with a margin of 16 gives 56.
    offset_ = tab.right() + 1 + margin - width();
  }
  placeStrip();
}

// Moves stop at the ends without wrapping, and the key still counts as used there. Moving changes
// the focus, not the selection.
bool MTabs::handleKey(int index, QKeyEvent* event) {
  const int count = int(tabs_.size());
  int next = -1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: next = std::max(0, index - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: next = std::min(count - 1, index + 1); break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      // A held key selects once; its repeats are swallowed.
      if (event->isAutoRepeat()) return true;
      handleTap(index);  // last: the caller may rebuild or delete the tabs
      return true;
    default: return false;
  }
  if (next >= 0 && next < count) {
    scrollToTab(next);
    tabs_[std::size_t(next)]->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void MTabs::wheelEvent(QWheelEvent* event) {
  // A row that does not fit scrolls sideways under either wheel.
  if (strip_->width() <= width()) {
    // The base class ignores the event, so a scrolling parent can take it.
    QWidget::wheelEvent(event);
    return;
  }
  const QPoint delta = event->angleDelta();
  // The stronger axis wins. A usual notch of 120 moves the row by 60 px, towards the start when
  // positive.
  const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
  offset_ -= step / 2;
  placeStrip();
  event->accept();
}

}  // namespace tolm
