/*
 * Shows one line of text or a spinner, chosen from up to four observables that live outside the
 * button. A notification from any of them runs rebuild(), which discards the layout's content and
 * creates it again, so the only state kept here is pointers to the current child. Mouse and key
 * input both end in tap(), which reads the busy flags itself before calling onTap.
 */
#include "app/shared/modules/account_setting/common_get_code_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"

namespace app {

namespace theme = tolm::tolm_semantic_theme;

CommonGetCodeButton::CommonGetCodeButton(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(0);
  new tolm::FocusRing(this, this, 4);
  auto again = [this](const auto&) { rebuild(); };
  // Null observables are not listened to, and rebuild() reads a missing flag as false.
  for (kit::Observable<bool>* flag : {props_.counting, props_.started, props_.sending}) {
    if (flag != nullptr) subscriptions_.push_back(flag->listen(again));
  }
  if (props_.remaining != nullptr) subscriptions_.push_back(props_.remaining->listen(again));
  rebuild();
}

bool CommonGetCodeButton::isBusy() const {
  const bool counting = props_.counting != nullptr && props_.counting->value();
  const bool sending = props_.sending != nullptr && props_.sending->value();
  return counting || sending;
}

QString CommonGetCodeButton::text() const { return label_ != nullptr ? label_->text() : QString(); }

QSize CommonGetCodeButton::sizeHint() const {
  const QSize inner = layout()->sizeHint();
  // Each side is raised to at least 24, so a row hint of 20 by 16 becomes 24 by 24.
  return {std::max(inner.width(), 24), std::max(inner.height(), 24)};
}

void CommonGetCodeButton::rebuild() {
  const bool counting = props_.counting != nullptr && props_.counting->value();
  const bool sending = props_.sending != nullptr && props_.sending->value();
  const bool started = props_.started != nullptr && props_.started->value();
  // Without this observable the value is 60, which still passes the limit below, so a counting
  // button would show " (60)".
  const int remaining = props_.remaining != nullptr ? props_.remaining->value() : 60;
  const bool busy = counting || sending;
  setEnabled(!busy);
  setFocusPolicy(busy ? Qt::NoFocus : Qt::StrongFocus);
  setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // Deletion is deferred because a mouse release on the label reaches this button by
    // propagation, so the label may still be handling the event that led here. The layout item has
    // no owner after takeAt() and is deleted directly.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // Cleared before the branches so that text() and showsSpinner() do not see a widget queued for
  // deletion.
  label_ = nullptr;
  spinner_ = nullptr;
  // Counting wins when both flags are set, so the countdown replaces the spinner.
  if (sending && !counting) {
    tolm::MSpinnerProps spinner;
    spinner.variant = tolm::mspinner::getTolmVariant("compact-spinner");
    spinner.size = 16;
    spinner_ = new tolm::MSpinner(spinner, this);
    layout()->addWidget(spinner_);
    setAccessibleName(i18n::tr(QStringLiteral("getCode")));
    updateGeometry();
    return;
  }
  QString text;
  if (counting) {
    text = i18n::tr(QStringLiteral("resendShort"));
    // With 61 left the bare text shows; with 45 left " (45)" follows it.
    if (remaining <= 60) text += QStringLiteral(" (") + QString::number(remaining) + QLatin1Char(')');
  } else {
    text = i18n::tr(started ? QStringLiteral("resendShort") : QStringLiteral("getCode"));
  }
  label_ = new QLabel(text, this);
  label_->setTextFormat(Qt::PlainText);
  QFont font = label_->font();
  font.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.bodyText", 14)));
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, busy ? theme::color("color.semantic.type_fg.disabled", QColor(0xC9, 0xCD, 0xD4))
                                              : theme::color("color.semantic.type_fg.brand", QColor(0x16, 0x77, 0xFF)));
  // The call above sets every colour group. This one keeps the disabled colour even when busy is
  // false, as when a parent widget is disabled.
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   theme::color("color.semantic.type_fg.disabled", QColor(0xC9, 0xCD, 0xD4)));
  label_->setPalette(palette);
  layout()->addWidget(label_);
  setAccessibleName(text);
  updateGeometry();
}

void CommonGetCodeButton::tap() {
  if (isBusy() || !props_.onTap) return;
  props_.onTap();
}

void CommonGetCodeButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void CommonGetCodeButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A held key taps once; its repeats are swallowed rather than passed to the base class.
    if (!event->isAutoRepeat()) tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CommonGetCodeButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The text is translated when the label is built, so a new language needs a new label.
  if (event->type() == QEvent::LanguageChange) rebuild();
}

}  // namespace app
