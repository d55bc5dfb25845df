/*
 * Shows a card of selectable options in a scroll area, with a soft shadow painted around it. The
 * menu resolves its style first, then builds the card and one button per option, which keep
 * pointers to that style. Clicks and keys on an option come back to the menu with its index,
 * through handleTap and handleKey, and the menu alone decides which option is selected. The
 * selection shown can run ahead of the one the caller set: a tap changes previewSelectedIndex_,
 * setSelectedIndex changes both. Callbacks run last, because they may delete the menu.
 */
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mpopup_menu/menu_option_icon.h"
#include "app/component_kit/theme/color_contrast.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Rounds to the nearest pixel, halves away from zero: 2.5 becomes 3.
int px(double value) { return static_cast<int>(std::lround(value)); }

QMargins rounded(const QMarginsF& m) { return {px(m.left()), px(m.top()), px(m.right()), px(m.bottom())}; }

// The card: background, border and rounded corners; its children are clipped to
// the corners by painting (see MPopupMenuItem::paintEvent).
class MenuCard : public QWidget {
 public:
  // Keeps a pointer to the style, which must outlive the card. The object name is how an option
  // finds the card among its parents when it paints.
  MenuCard(const MPopupMenuStyle& style, QWidget* parent) : QWidget(parent), style_(&style) {
    setObjectName(MPopupMenu::kCardKey);
  }

  QPainterPath shape() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), style_->menuBorderRadius, style_->menuBorderRadius);
    return path;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape(), style_->menuBackgroundColor);
    if (style_->menuBorderWidth > 0) {
      const double half = style_->menuBorderWidth / 2;
      QPainterPath border;
      border.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), style_->menuBorderRadius - half,
                            style_->menuBorderRadius - half);
      painter.setPen(QPen(style_->menuBorderColor, style_->menuBorderWidth));
      painter.drawPath(border);
    }
  }

 private:
  const MPopupMenuStyle* style_;
};

}  // namespace

// Keeps pointers to the style and the theme, not copies: both are read again when the selection
// changes or the row repaints, so they must outlive the option.
MPopupMenuItem::MPopupMenuItem(const MPopupMenuOption& option, bool selected, const MPopupMenuStyle& style,
                               const Json& theme, double iconSize, QWidget* parent)
    : QAbstractButton(parent),
      option_(option),
      selected_(selected),
      style_(&style),
      theme_(&theme),
      iconSize_(iconSize) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  new FocusRing(this, this, 0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(rounded(style.itemPadding));
  row->setSpacing(0);
  if (option.icon && !option.icon->empty()) {
    icon_ = createMenuOptionIcon(*option.icon, iconColor(), iconSize, theme, this);
    // Lets presses on the icon fall through to the button, which would otherwise not see them.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addSpacing(px(style.iconGap));
  }
  TextStyle textStyle;
  textStyle.color = textColor();
  textStyle.fontSize = style.fontSize;
  textStyle.lineHeight = style.textLineHeight;
  textStyle.alignment = style.itemTextAlign;
  // An empty label is shown as one space, so the text widget has something to lay out; the
  // button's own text, set further down, stays empty.
  label_ = new StyledText(QString::fromStdString(option.label.empty() ? " " : option.label), textStyle,
                          StyledText::Lines::single, this);
  label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  // Without an item height the row takes the height its layout asks for, held there by the fixed
  // vertical policy below.
  if (style.itemHeight) {
    setFixedHeight(std::max(0, px(*style.itemHeight)));
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleKind(this, AccessibleKind::menuItem);
  setText(QString::fromStdString(option.label));
  if (option.semanticIdentifier) setIdentifier(this, QString::fromStdString(*option.semanticIdentifier));
  // The checked state carries the selected flag to accessibility; the menu decides
  // the selection, so a click never toggles it on its own.
  setCheckable(true);
  setChecked(selected_);
}

// QAbstractButton calls this on a click and would flip the checked state; with an empty body, only
// setSelected changes it.
void MPopupMenuItem::nextCheckState() {}

// Offers the key to the menu first. What the menu doesn't claim goes to QWidget, past
// QAbstractButton, whose own handling of Space and the arrow keys would compete with the menu's.
void MPopupMenuItem::keyPressEvent(QKeyEvent* event) {
  // A copy: the handler may delete the menu and this option; nothing is touched after.
  if (const auto handler = onKey; handler && handler(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// `tone` where it reads on the selected row's fill as well as on the card (4.5:1 is
// enough); else the selected text colour, the tokens' own pair for that fill. A
// theme may pair a danger red with a brand-blue selection, red on blue at 1:1.
QColor readableOnSelection(const QColor& tone, const MPopupMenuStyle& style) {
  // Contrast needs opaque colours, so translucent ones are flattened first: the card onto white,
  // then the selection fill onto the card.
  const QColor card = compositeOver(style.menuBackgroundColor, Qt::white);
  const QColor fill = compositeOver(style.selectedItemBackgroundColor, card);
  // A tone is never asked to read better on the fill than it does on the card: at 3:1 on the card
  // it needs 3:1 here, at 7:1 it needs 4.5:1. The small tolerance in the comparison absorbs
  // rounding.
  const double wanted = std::min(kReadableContrast, contrastRatio(compositeOver(tone, card), card));
  if (contrastRatio(compositeOver(tone, fill), fill) >= wanted - 1e-9) return tone;
  return style.selectedItemTextColor;
}

}  // namespace

QColor MPopupMenuItem::textColor() const {
  if (option_.tone == MPopupMenuItemTone::danger) {
    return selected_ ? readableOnSelection(style_->dangerItemTextColor, *style_) : style_->dangerItemTextColor;
  }
  return selected_ ? style_->selectedItemTextColor : style_->itemTextColor;
}

// Only a danger icon reacts to selection; any other keeps iconColor even while its label changes.
// Alpha is dropped from the result.
QColor MPopupMenuItem::iconColor() const {
  QColor color = option_.tone == MPopupMenuItemTone::danger ? style_->dangerIconColor : style_->iconColor;
  if (selected_ && option_.tone == MPopupMenuItemTone::danger) color = readableOnSelection(color, *style_);
  // The icon takes the colour as an opaque hex text.
  return QColor(color.red(), color.green(), color.blue());
}

void MPopupMenuItem::setSelected(bool selected) {
  // Comes before the early return, so the checked state is brought in line even when selected_
  // already has the value.
  setChecked(selected);
  if (selected_ == selected) return;
  // Must be set before the colours are read, since textColor() and iconColor() depend on it.
  selected_ = selected;
  TextStyle textStyle = label_->style();
  textStyle.color = textColor();
  label_->setStyle(textStyle);
  // An icon gets its colour when it is created, so a new one has to replace it. Other icons look
  // the same in both states and are kept.
  if (icon_ && option_.tone == MPopupMenuItemTone::danger) {
    // The danger icon changes colour with the text on a selection it would vanish on.
    QWidget* recoloured = createMenuOptionIcon(*option_.icon, iconColor(), iconSize_, *theme_, this);
    recoloured->setAttribute(Qt::WA_TransparentForMouseEvents);
    // replaceWidget hands the old layout item to the caller, who must delete it; the widget it
    // held is deleted separately.
    delete layout()->replaceWidget(icon_, recoloured);  // the old item
    delete icon_;
    icon_ = recoloured;
    // A child created after its parent was shown starts out hidden.
    icon_->show();
  }
  update();
}

void MPopupMenuItem::paintEvent(QPaintEvent*) {
  // An unselected row paints nothing of its own, so the card's background shows through.
  if (!selected_ || style_->selectedItemBackgroundColor.alpha() == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath fill;
  fill.addRect(QRectF(rect()));
  // Stay inside the card's rounded corners.
  for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (up->objectName() == MPopupMenu::kCardKey) {
      const double radius = style_->menuBorderRadius;
      QPainterPath card;
      // The card's outline in this row's coordinates: for a row 40 below the card's top it starts
      // at y = -40. Being mapped at paint time, it stays right while the list scrolls.
      card.addRoundedRect(QRectF(QPointF(mapFrom(up, QPoint(0, 0))), QSizeF(up->size())), radius, radius);
      fill = fill.intersected(card);
      break;
    }
  }
  painter.fillPath(fill, style_->selectedItemBackgroundColor);
}

// The order matters: the style is resolved before the card and the options are made, since they
// read it and point to it, and relayout() comes last because it measures the finished list.
MPopupMenu::MPopupMenu(MPopupMenuProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)), previewSelectedIndex_(props_.selectedIndex) {
  const Json& theme = props_.theme ? *props_.theme : tolmTheme();
  style_ = MPopupMenuStyle::from(props_.variant, theme);

  card_ = new MenuCard(style_, this);
  auto* cardLayout = new QVBoxLayout(card_);
  // The border is added to the padding so that the list doesn't cover it: padding 4 and border 1
  // give a margin of 5. A negative border width counts as 0.
  const QMarginsF inner = style_.menuScrollPadding +
                          QMarginsF(std::max(0.0, style_.menuBorderWidth), std::max(0.0, style_.menuBorderWidth),
                                    std::max(0.0, style_.menuBorderWidth), std::max(0.0, style_.menuBorderWidth));
  cardLayout->setContentsMargins(rounded(inner));
  cardLayout->setSpacing(0);

  scroll_ = new QScrollArea(card_);
  scroll_->setFrameShape(QFrame::NoFrame);
  // With both bars hidden, the list still scrolls by wheel and whenever focusOption brings an
  // option into view.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  auto* listLayout = new QVBoxLayout(list_);
  listLayout->setContentsMargins(rounded(style_.menuPadding));
  listLayout->setSpacing(0);
  const double iconSize = props_.iconSize.value_or(20);
  for (std::size_t i = 0; i < props_.items.size(); ++i) {
    auto* item = new MPopupMenuItem(props_.items[i], static_cast<int>(i) == previewSelectedIndex_, style_, theme,
                                    iconSize, list_);
    // The index is captured by value, as i moves on. items_ and props_.items share the same order,
    // so one index serves both.
    QObject::connect(item, &QAbstractButton::clicked, this, [this, i] { handleTap(static_cast<int>(i)); });
    item->onKey = [this, i](QKeyEvent* event) { return handleKey(static_cast<int>(i), event); };
    listLayout->addWidget(item);
    items_.push_back(item);
  }
  // Takes up spare height, so that the options stay together at the top.
  listLayout->addStretch(1);
  scroll_->setWidget(list_);
  // The card paints the background; the scroll area and list stay see-through.
  scroll_->viewport()->setAutoFillBackground(false);
  // Has to be repeated here: setWidget() turns the list's autoFillBackground on, which would hide
  // the card's background.
  list_->setAutoFillBackground(false);
  cardLayout->addWidget(scroll_);
  relayout();
}

// Both offset and blur derive from the elevation: 12 gives a blur of 12 and a downward shift of 4.
std::optional<SoftShadow> MPopupMenu::shadow() const {
  if (props_.noShadow) return std::nullopt;
  SoftShadow shadow;
  shadow.color = style_.menuShadowColor;
  shadow.offset = QPointF(0, style_.menuElevation / 3);
  shadow.blurRadius = style_.menuElevation;
  shadow.spreadRadius = style_.menuShadowSpreadRadius;
  return shadow;
}

// Sizes the card to its content, then the menu to the card plus the shadow's reach, since a widget
// can't paint outside itself.
void MPopupMenu::relayout() {
  const QSize listHint = list_->sizeHint();
  const QMargins inner = card_->layout()->contentsMargins();
  // The maximum covers the card's margins as well: with a limit of 300, a list of 420 plus margins
  // of 10 makes a card of 300, and the rest scrolls.
  const int contentHeight = std::min(px(style_.menuMaxHeight), listHint.height() + inner.top() + inner.bottom());
  const int cardWidth = style_.menuWidth ? std::max(0, px(*style_.menuWidth))
                                         : listHint.width() + inner.left() + inner.right();
  card_->setFixedSize(cardWidth, std::max(0, contentHeight));
  const QMargins around = shadow() ? rounded(shadow()->extent()) : QMargins();
  setContentsMargins(around);
  card_->move(around.left(), around.top());
  setFixedSize(cardWidth + around.left() + around.right(), card_->height() + around.top() + around.bottom());
}

QSize MPopupMenu::sizeHint() const { return size(); }

void MPopupMenu::paintEvent(QPaintEvent*) {
  if (auto softShadow = shadow()) {
    QPainter painter(this);
    // Painted on the menu itself, so the card, being a child, covers the part of the shadow
    // beneath it.
    softShadow->paint(painter, QRectF(card_->geometry()), style_.menuBorderRadius);
  }
}

void MPopupMenu::setSelectedIndex(int selectedIndex) {
  // Compares with the caller's last value, not with the selection shown: after index 0 was set and
  // option 2 tapped, setting 0 again leaves option 2 selected.
  if (selectedIndex == props_.selectedIndex) return;
  props_.selectedIndex = selectedIndex;
  previewSelectedIndex_ = selectedIndex;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setSelected(static_cast<int>(i) == previewSelectedIndex_);
  }
}

void MPopupMenu::focusOption(int index, Qt::FocusReason reason) {
  // Also covers an empty menu, where a start or end index points at nothing.
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  items_[static_cast<std::size_t>(index)]->setFocus(reason);
  scroll_->ensureWidgetVisible(items_[static_cast<std::size_t>(index)], 0, 0);
}

void MPopupMenu::dismiss() {
  // Copied before closing, so that nothing after close() needs the menu's members.
  const auto onDismiss = props_.onDismiss;
  if (isWindow()) close();
  if (onDismiss) onDismiss();  // last: the caller may delete the menu
}

void MPopupMenu::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown as a popup of its own (or as the body of a popup window), the menu takes
  // the keyboard at once on its selected option, scrolled into view; the ring
  // appears with the first arrow key.
  if ((isWindow() || window()->windowType() == Qt::Popup) && !items_.empty()) {
    takeFocus(Qt::PopupFocusReason);
  }
}

void MPopupMenu::takeFocus(Qt::FocusReason reason) {
  if (!items_.empty()) {
    // Without a valid selection, such as -1, focus starts on the first option.
    const int start = previewSelectedIndex_ >= 0 && previewSelectedIndex_ < static_cast<int>(items_.size())
                          ? previewSelectedIndex_
                          : 0;
    // Laid out first, so that scrolling to the option knows where it is.
    if (list_->layout() != nullptr) list_->layout()->activate();
    focusOption(start, reason);
  }
}

// Returns true for a key the menu has claimed, which stops it from travelling further. Movement is
// clamped and doesn't wrap: with three options, Down on the last one stays there.
bool MPopupMenu::handleKey(int index, QKeyEvent* event) {
  const int count = static_cast<int>(items_.size());
  switch (event->key()) {
    case Qt::Key_Up: focusOption(std::max(0, index - 1)); return true;
    case Qt::Key_Down: focusOption(std::min(count - 1, index + 1)); return true;
    case Qt::Key_Home: focusOption(0); return true;
    case Qt::Key_End: focusOption(count - 1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      // A held key chooses only once; its repeats are still claimed, so they do nothing elsewhere.
      if (!event->isAutoRepeat()) handleTap(index);  // last: the callback may delete the menu
      return true;
    case Qt::Key_Escape:
      dismiss();
      return true;
    default:
      return false;
  }
}

// Shows the new selection before telling the caller, and leaves props_.selectedIndex as it was.
// The menu isn't closed here; that is left to the callback.
void MPopupMenu::handleTap(int index) {
  previewSelectedIndex_ = index;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setSelected(static_cast<int>(i) == previewSelectedIndex_);
  }
  if (props_.onItemSelected && index >= 0 && index < static_cast<int>(props_.items.size())) {
    // Copies: the caller may delete the menu inside its callback.
    const auto onItemSelected = props_.onItemSelected;
    // The option is copied too, since the reference passed on would otherwise point into a deleted
    // menu.
    const MPopupMenuOption option = props_.items[static_cast<std::size_t>(index)];
    onItemSelected(option);
  }
}

}  // namespace tolm
