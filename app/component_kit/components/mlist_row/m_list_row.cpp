/*
 * Builds a settings row once in its constructor and afterwards changes only its colours and label
 * style as it is pressed and released. Presses arrive through the row's own mouse handlers or
 * through an event filter on the slot widgets; both end in setPressed, which resolves the style
 * again through applyStyle. Paddings, gaps, height and divider visibility are settled at
 * construction. A theme given in the props is read again at each press change, so it must outlive
 * the row.
 */
#include "app/component_kit/components/mlist_row/m_list_row.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// The divider bar: a plain fill in the row's divider colour.
class DividerBar : public QWidget {
 public:
  explicit DividerBar(QWidget* parent) : QWidget(parent) {
    setObjectName(MListRow::kDividerKey);
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setColor(QColor color) {
    color_ = color;
    update();
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A fully transparent colour paints nothing, which is how a hidden divider keeps its place in
    // the layout.
    if (color_.alpha() > 0) QPainter(this).fillRect(rect(), color_);
  }

 private:
  QColor color_{0, 0, 0, 0};
};

// Halves round away from zero: 10.5 becomes 11.
int px(double value) { return static_cast<int>(std::lround(value)); }

std::string withoutSpaces(std::string text) {
  // The unsigned char parameter matters: isspace is undefined for the negative values that UTF-8
  // bytes can have as plain char.
  std::erase_if(text, [](unsigned char c) { return std::isspace(c) != 0; });
  return text;
}

}  // namespace

MListRow::MListRow(MListRowProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  // A tappable row is a button named by its label; what its slots hold stays reachable.
  setAccessibleKind(this, props_.onTap ? AccessibleKind::button : AccessibleKind::group, true);
  const Json& theme = props_.theme ? *props_.theme : tolmTheme();
  const ThemeResolver resolver(theme);
  style_ = MListRowStyle::resolve(resolver, std::nullopt, props_.variant);
  const MListRowStyle activeStyle = MListRowStyle::resolve(resolver, kActiveStateKey, props_.variant);
  // Compares the pressed background with the stateless one. When they are equal, presses give no
  // pressed look and the slots get no event filter.
  pressFeedback_ = activeStyle.backgroundColor != style_.baseBackgroundColor;

  // The caller's height wins over the layout's. Spaces are dropped before the comparison, so "
  // auto " also means natural height; any other value that does not resolve becomes 48.
  const Json heightValue = props_.height ? Json(*props_.height) : style_.height;
  if (withoutSpaces(textForm(heightValue)) != "auto") {
    fixedHeight_ = resolver.resolveDimension(heightValue).value_or(48);
    // A negative height would hide the row: it keeps its natural height instead.
    if (*fixedHeight_ < 0) fixedHeight_.reset();
  }
  showDivider_ = props_.showDivider.value_or(style_.showDivider);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* rowBox = new QWidget(this);
  rowBox->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto* row = new QHBoxLayout(rowBox);
  row->setContentsMargins(px(style_.horizontalPadding), px(style_.verticalPadding), px(style_.horizontalPadding),
                          px(style_.verticalPadding));
  row->setSpacing(0);
  if (props_.leftSlot) {
    row->addWidget(props_.leftSlot, 0, Qt::AlignVCenter);
    row->addSpacing(px(style_.leftSlotGap));
  }
  label_ = new StyledText(QString::fromStdString(props_.labText), style_.labelStyle, StyledText::Lines::single, rowBox);
  // The label takes no stretch and the right area takes all of it, so spare width goes to the
  // right slot's side.
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addSpacing(px(style_.rightSlotGap));
  auto* rightArea = new QWidget(rowBox);
  rightArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* right = new QHBoxLayout(rightArea);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addStretch(1);
  QWidget* rightSlot = props_.rightSlot;
  // The placeholder keeps the layout the same with or without a right slot.
  if (rightSlot == nullptr) {
    rightSlot = new QWidget(rightArea);
    rightSlot->setFixedSize(0, 0);
  }
  right->addWidget(rightSlot, 0, Qt::AlignVCenter | Qt::AlignRight);
  row->addWidget(rightArea, 1);
  column->addWidget(rowBox, 1);

  auto* dividerBox = new QWidget(this);
  auto* dividerLayout = new QVBoxLayout(dividerBox);
  const QMarginsF& margin = style_.dividerMargin;
  dividerLayout->setContentsMargins(px(margin.left()), px(margin.top()), px(margin.right()), px(margin.bottom()));
  dividerLayout->setSpacing(0);
  divider_ = new DividerBar(dividerBox);
  dividerLayout->addWidget(divider_);
  dividerBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(dividerBox, 0);

  if (fixedHeight_) {
    // The fixed height covers the divider too: at 48 with no divider margins, the content box gets
    // 47.
    setFixedHeight(std::max(0, px(*fixedHeight_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  if (props_.onTap) {
    setCursor(Qt::PointingHandCursor);
  }
  // Presses on slot content that takes them itself (a switch, a button) still show
  // the row's pressed look; the slot keeps the event.
  for (QWidget* slot : {props_.leftSlot, props_.rightSlot}) {
    // The filter only watches the slot widget, and is needed only where a pressed look exists.
    if (slot != nullptr && pressFeedback_) slot->installEventFilter(this);
  }
  if (props_.semanticIdentifier) setIdentifier(this, QString::fromStdString(*props_.semanticIdentifier));
  setAccessibleName(QString::fromStdString(props_.labText).simplified());
  // Must come after the label and divider are created, since it writes to both through their
  // pointers.
  applyStyle();
}

// Resolves the whole style for the current press state and hands the parts that can change to the
// child widgets. The layout values come out the same for either state, so margins and spacing need
// no update.
void MListRow::applyStyle() {
  if (pressed_) {
    const ThemeResolver resolver(props_.theme ? *props_.theme : tolmTheme());
    style_ = MListRowStyle::resolve(resolver, kActiveStateKey, props_.variant);
  } else {
    const ThemeResolver resolver(props_.theme ? *props_.theme : tolmTheme());
    style_ = MListRowStyle::resolve(resolver, std::nullopt, props_.variant);
  }
  // The cast holds because the constructor stores nothing but a DividerBar in this field.
  static_cast<DividerBar*>(divider_)->setColor(showDivider_ ? style_.dividerColor : QColor(0, 0, 0, 0));
  label_->setStyle(style_.labelStyle);
  update();
}

void MListRow::setPressed(bool pressed) {
  // Several events can report the end of one press; the early return keeps the repeats from
  // resolving the style again.
  if (pressed_ == pressed) return;
  pressed_ = pressed;
  applyStyle();
}

void MListRow::paintEvent(QPaintEvent*) {
  if (style_.backgroundColor.alpha() > 0) {
    QPainter(this).fillRect(rect(), style_.backgroundColor);
  }
}

void MListRow::mousePressEvent(QMouseEvent* event) {
  if (!pressFeedback_ && !props_.onTap) {
    // An ignored press travels on to the parent widget, so a row without tap or feedback does not
    // block it.
    event->ignore();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    if (pressFeedback_) setPressed(true);
    event->accept();
    return;
  }
  event->ignore();
}

void MListRow::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressFeedback_ && !props_.onTap) {
    event->ignore();
    return;
  }
  // The pressed look is cleared before the callback runs, and also when the release lands outside
  // the row.
  setPressed(false);
  // The pointer must still be inside: in a row 48 high, a release at y 47 taps and one at y 48
  // does not.
  if (event->button() == Qt::LeftButton && props_.onTap && rect().contains(event->position().toPoint())) {
    props_.onTap();
  }
  event->accept();
}

bool MListRow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    setPressed(true);
  } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::UngrabMouse) {
    setPressed(false);
  }
  // The base class result is passed on rather than true, so the slot still handles its own event.
  return QWidget::eventFilter(watched, event);
}

bool MListRow::event(QEvent* event) {
  // A row that loses the mouse grab or is hidden in mid-press may get no release, and would
  // otherwise stay drawn as pressed.
  if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::Hide) {
    setPressed(false);
  }
  return QWidget::event(event);
}

}  // namespace tolm
