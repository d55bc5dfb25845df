/*
 * Draws a text button with three looks and turns clicks and keys into one tap callback. Props are
 * replaced as a whole, and a single private step derives the text, colour, cursor, focus policy
 * and names from them. The input handlers ask the same tappable test, so a tap is dropped while
 * sending or counting even if the event still arrives.
 */
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

ResendCodeTextButton::ResendCodeTextButton(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  // A fixed height keeps the widgets below in place when the 24-pixel spinner takes the place of
  // the text.
  setFixedHeight(32);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  QFont font = label_->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.sectionTitle()));
  font.setWeight(QFont::Normal);
  label_->setFont(font);
  column->addWidget(label_);
  spinner_ = new tolm::MSpinner({.variant = tolm::mspinner::getTolmVariant("default-spinner"), .size = 24}, this);
  column->addWidget(spinner_, 0, Qt::AlignCenter);
  new tolm::FocusRing(this, label_, 4);
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  apply();
}

void ResendCodeTextButton::setProps(Props props) {
  props_ = std::move(props);
  apply();
}

QString ResendCodeTextButton::shownText() const {
  // Loading is tested first, so a send that overlaps a countdown shows no seconds.
  if (props_.loading) {
    return {};
  }
  // At 59 this gives the text followed by (59); above 60 the number is left out, the same limit as
  // in CountDownTimerManager::shouldShowSeconds().
  if (props_.counting && props_.seconds <= CountDownTimerManager::kIdleSeconds) {
    return CountDownTimerManager::withSeconds(props_.text, props_.seconds);
  }
  return props_.text;
}

void ResendCodeTextButton::apply() {
  label_->setVisible(!props_.loading);
  spinner_->setVisible(props_.loading);
  label_->setText(shownText());
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText,
                   props_.counting ? tolm::TolmColorFg{}.auxiliary() : tolm::TolmColorFg{}.brand());
  label_->setPalette(palette);
  setCursor(isTappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A stop only while it can be tapped; counting, the keyboard moves on.
  setFocusPolicy(isTappable() ? Qt::StrongFocus : Qt::NoFocus);
  // The object name changes with the state, so a lookup by name finds the button under only one of
  // the two at a time.
  setObjectName(props_.counting ? QStringLiteral("login.code.countdown") : QStringLiteral("login.code.resend"));
  // shownText() is empty while loading, so the plain text is used then to keep the button named
  // for a screen reader.
  setAccessibleName(props_.loading ? props_.text.simplified() : shownText().simplified());
}

void ResendCodeTextButton::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the button and released outside is no tap.
  if (event->button() == Qt::LeftButton && isTappable() && rect().contains(event->position().toPoint()) &&
      props_.onTap) {
    props_.onTap();
  }
}

void ResendCodeTextButton::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Auto-repeat is dropped so that a held key taps once. The event is accepted even when no tap
    // follows, which keeps the key from going on to a parent.
    if (!event->isAutoRepeat() && isTappable() && props_.onTap) props_.onTap();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app
