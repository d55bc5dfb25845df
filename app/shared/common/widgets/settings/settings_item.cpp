/*
 * Turns settings-row props, or a plain map checked key by key, into a row with a label and an
 * optional action text, arrow or busy ring. SettingsItem keeps the props and builds its row from
 * them; a change of the loading observable discards that row and builds a new one, so pointers to
 * its parts hold only until the next rebuild. ActionTextLabel refits its text whenever it is
 * resized.
 */
#include "app/shared/common/widgets/settings/settings_item.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/component_kit/core/accessibility.h"

namespace app {
namespace {

// A 14 x 14 ring with a gap, stroke 2: the row's busy indicator.
class RingIndicator : public QWidget {
 public:
  RingIndicator(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color_, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock, so this
    // starts at the top and sweeps 270 degrees clockwise, leaving the upper left quarter open. The
    // box is inset by 1, half the pen width, to keep the stroke from being clipped.
    painter.drawArc(QRectF(1, 1, 12, 12), 90 * 16, -270 * 16);
  }

 private:
  QColor color_;
};

// The right part as one tap area with its own identifier.
class TapArea : public QWidget {
 public:
  TapArea(ActionCallback onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    if (onTap_) {
      setCursor(Qt::PointingHandCursor);
      // Reachable by Tab; Enter or Space taps it, as a click does.
      setFocusPolicy(Qt::StrongFocus);
      new tolm::FocusRing(this, this, 4);
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (onTap_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
      // A held key taps once; its repeats are still accepted, so they do not travel on to the
      // parent.
      if (!event->isAutoRepeat()) onTap_();
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  // Accepted so that the press does not propagate to the enclosing row, which is given the same
  // callback as its onTap.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing outside the area cancels the tap.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    event->accept();
  }

 private:
  ActionCallback onTap_;
};

// An absent key counts as success and leaves out at its default. A present one must hold exactly
// T, since canConvert alone would also let through convertible values, such as an int for a bool.
template <typename T>
bool take(const QVariantMap& row, const char* key, T& out, QString& error) {
  const auto found = row.constFind(QLatin1String(key));
  if (found == row.constEnd()) return true;
  if (!found->canConvert<T>() || found->metaType() != QMetaType::fromType<T>()) {
    error = QStringLiteral("row key \"%1\" holds a %2").arg(QLatin1String(key), QLatin1String(found->typeName()));
    return false;
  }
  out = found->value<T>();
  return true;
}

// An absent key leaves out unset, which keeps "not given" distinct from an empty string.
bool takeText(const QVariantMap& row, const char* key, std::optional<QString>& out, QString& error) {
  const auto found = row.constFind(QLatin1String(key));
  if (found == row.constEnd()) return true;
  if (found->metaType() != QMetaType::fromType<QString>()) {
    error = QStringLiteral("row key \"%1\" holds a %2").arg(QLatin1String(key), QLatin1String(found->typeName()));
    return false;
  }
  out = found->toString();
  return true;
}

}  // namespace

SettingsRowFromMap settingsItemPropsFromMap(const QVariantMap& row) {
  SettingsItemProps props;
  QString error;
  // "label" and "actionText" take any value shown as text.
  props.label = row.value(QStringLiteral("label")).toString();
  if (row.contains(QStringLiteral("actionText"))) props.actionText = row.value(QStringLiteral("actionText")).toString();
  ActionTextStyle style;
  bool hasStyle = row.contains(QStringLiteral("actionTextStyle"));
  // The chain stops at the first value of the wrong type, so error describes that key alone.
  const bool ok = take(row, "actionTextStyle", style, error) && take(row, "onActionPressed", props.onActionPressed, error) &&
                  take(row, "showDivider", props.showDivider, error) && take(row, "isLoadingKey", props.loading, error) &&
                  takeText(row, "rowSemanticIdentifier", props.rowSemanticIdentifier, error) &&
                  takeText(row, "actionSemanticIdentifier", props.actionSemanticIdentifier, error) &&
                  takeText(row, "actionTapSemanticIdentifier", props.actionTapSemanticIdentifier, error);
  if (!ok) return {std::nullopt, error};
  // take also succeeds when the key is absent, so the flag is what keeps actionTextStyle unset in
  // that case.
  if (hasStyle) props.actionTextStyle = style;
  return {std::move(props), {}};
}

// Splits the text in two and removes one character at a time at the cut, from the longer half, or
// from the head on a tie. "abcdefg" starts as "abcd" and "efg" and is tried as "abcefg", "abefg",
// then "abfg", until one fits.
QString elideMiddleWithoutMark(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  QString head = text.left((text.size() + 1) / 2);
  QString tail = text.mid(head.size());
  while (!head.isEmpty() || !tail.isEmpty()) {
    if (head.size() >= tail.size()) head.chop(1);
    else tail.remove(0, 1);
    if (metrics.horizontalAdvance(head + tail) <= width) return head + tail;
  }
  // Reached only with a negative width, because the empty string measures 0.
  return {};
}

ActionTextLabel::ActionTextLabel(const QString& text, QWidget* parent)
    : QLabel(parent), full_(text), masked_(text.contains(u'*')) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A masked text is shortened without any sign of it, so the accessible name carries the whole.
  if (masked_) setAccessibleName(text);
  relayoutText();
}

// Measures full_, not the text on show: a hint taken from a shortened text would keep the label
// from asking for its room back.
QSize ActionTextLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 1,
          QLabel::sizeHint().height()};
}

void ActionTextLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  relayoutText();
}

void ActionTextLabel::relayoutText() {
  // A label squeezed to no width keeps its whole text here instead of being shortened to nothing.
  const int width = contentsRect().width() > 0 ? contentsRect().width() : fontMetrics().horizontalAdvance(full_);
  const QString shown = masked_ ? elideMiddleWithoutMark(full_, fontMetrics(), width)
                                : fontMetrics().elidedText(full_, Qt::ElideMiddle, width);
  elided_ = shown != full_;
  setToolTip(!masked_ && elided_ ? full_ : QString());
  // Setting a text can cause a new layout and with it another resize event, which leads back here;
  // skipping an unchanged text ends that cycle.
  if (text() != shown) setText(shown);
}

SettingsItem::SettingsItem(SettingsItemProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  // The layout must exist before rebuild(), which adds the row through layout().
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (props_.loading) {
    // The listener ignores its argument and the rebuild reads the state through isLoading(), so
    // the observable has to hold the new value before it notifies.
    loadingSub_ = props_.loading->listen([this](const bool&) { rebuild(); });
  }
  rebuild();
}

// Creates the right part afresh from props_. The pointers to its parts are cleared first, so the
// accessors return null for whatever the current state does not show; while loading, the ring
// replaces both text and arrow.
QWidget* SettingsItem::buildRight() {
  const ActionTextStyle style = props_.actionTextStyle.value_or(ActionTextStyle{});
  const QColor color = style.color.value_or(tolm::TolmColorFg{}.auxiliary());
  actionLabel_ = nullptr;
  arrow_ = nullptr;
  spinner_ = nullptr;
  // A separate tap area needs both a callback and an identifier. With a callback alone, only the
  // row itself receives it, as its onTap.
  const bool tapArea = props_.onActionPressed && props_.actionTapSemanticIdentifier;
  auto* right = tapArea ? new TapArea(props_.onActionPressed, nullptr) : new QWidget;
  auto* row = new QHBoxLayout(right);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (props_.actionTapSemanticIdentifier) right->setObjectName(*props_.actionTapSemanticIdentifier);
  if (tapArea) {
    // A button that says what it does, else which row it belongs to.
    tolm::setAccessibleKind(right, tolm::AccessibleKind::button);
    // An asterisk marks a masked value, which would not say what the button does: with the label
    // "Phone" and the action text "138****0000", the name becomes "Phone".
    const QString action = props_.actionText.value_or(QString()).simplified();
    right->setAccessibleName(action.isEmpty() || action.contains(u'*') ? props_.label.simplified()
                                                                       : action);
  }
  if (isLoading()) {
    spinner_ = new RingIndicator(color, right);
    row->addWidget(spinner_);
    return right;
  }
  if (hasAction()) {
    actionLabel_ = new ActionTextLabel(*props_.actionText, right);
    QFont font = actionLabel_->font();
    font.setPixelSize(static_cast<int>(style.size.value_or(tolm::TolmFontSize{}.bodyText())));
    font.setWeight(style.weight.value_or(QFont::Normal));
    actionLabel_->setFont(font);
    QPalette palette = actionLabel_->palette();
    palette.setColor(QPalette::WindowText, color);
    actionLabel_->setPalette(palette);
    if (props_.actionSemanticIdentifier) actionLabel_->setObjectName(*props_.actionSemanticIdentifier);
    actionLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(actionLabel_);
  }
  if (showsArrow()) {
    row->addSpacing(4);
    auto* holder = new QWidget(right);
    // One pixel taller than the icon, so the lowered icon is not cut off at the bottom.
    holder->setFixedSize(14, 15);
    arrow_ = new CommonIconAsset(QStringLiteral("manager_arrow_right.png"), 14, 14, color, holder);
    arrow_->move(0, 1);  // sits 1 lower than the text
    row->addWidget(holder);
  }
  return right;
}

void SettingsItem::rebuild() {
  if (row_ != nullptr) {
    layout()->removeWidget(row_);
    // Deletion is deferred because a rebuild can start inside one of this row's own handlers, when
    // the tap callback changes the loading state.
    row_->deleteLater();
  }
  tolm::MListRowProps rowProps;
  rowProps.labText = props_.label.toStdString();
  right_ = buildRight();
  rowProps.rightSlot = right_;
  rowProps.showDivider = props_.showDivider;
  if (props_.rowSemanticIdentifier) rowProps.semanticIdentifier = props_.rowSemanticIdentifier->toStdString();
  rowProps.onTap = props_.onActionPressed;
  row_ = new tolm::MListRow(std::move(rowProps), this);
  layout()->addWidget(row_);
}

}  // namespace app
