/*
 * Makes the styled labels, gaps and rows of the MFA screens, and a send button that redraws
 * itself. The button keeps no state of its own: each change of the countdown or of the sending
 * flag replaces its inner button set with one derived from their current values. It holds both by
 * reference, so they must outlive it.
 */
#include "app/shared/modules/mfa_verify/mfa_widget_parts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"

namespace app::mfaui {

QWidget* gap(int height) {
  auto* spacer = new QWidget;
  spacer->setFixedHeight(height);
  spacer->setFocusPolicy(Qt::NoFocus);
  return spacer;
}

// The role sets size, weight and colour. Caption and error share one size and differ in colour,
// while body keeps the label's own weight and the default colour. Theme sizes are cut to whole
// pixels, as QFont takes an int.
QLabel* text(const QString& value, TextRole role, Qt::Alignment alignment) {
  auto* label = new QLabel(value);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  const tolm::TolmFontSize sizes;
  const tolm::TolmColorFg fg;
  QFont font = label->font();
  QColor color = fg.defaultValue();
  switch (role) {
    case TextRole::sectionTitle:
      font.setPixelSize(static_cast<int>(sizes.sectionTitle()));
      font.setWeight(QFont::Medium);
      break;
    case TextRole::pageTitle:
      font.setPixelSize(static_cast<int>(sizes.pageTitle()));
      font.setWeight(QFont::Medium);
      break;
    case TextRole::caption:
      font.setPixelSize(static_cast<int>(sizes.caption()));
      color = fg.auxiliary();
      break;
    case TextRole::body:
      font.setPixelSize(static_cast<int>(sizes.bodyText()));
      break;
    case TextRole::error:
      font.setPixelSize(static_cast<int>(sizes.caption()));
      color = fg.danger();
      break;
  }
  label->setFont(font);
  QPalette palette = label->palette();
  // WindowText is the palette role a QLabel draws its text with.
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

CodeSendButton::CodeSendButton(CountDownTimerManager& countdown, kit::Observable<bool>& sending,
                               QString semanticIdentifier, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), countdown_(countdown), sending_(sending), id_(std::move(semanticIdentifier)),
      onTap_(std::move(onTap)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The first build comes before the listeners, so the button is present even if nothing changes.
  build();
  auto again = [this](const auto&) { build(); };
  subscriptions_.push_back(countdown_.isCounting.listen(again));
  subscriptions_.push_back(countdown_.remainingSeconds.listen(again));
  subscriptions_.push_back(sending_.listen(again));
}

QString CodeSendButton::shownText() const {
  return countdown_.resendButtonText(i18n::tr(QStringLiteral("resendShort")), i18n::tr(QStringLiteral("getCode")));
}

// Focus is noted first because the widget holding it is replaced; without this, keyboard focus
// would be lost at each countdown tick.
void CodeSendButton::build() {
  const bool hadFocus = set_ != nullptr && set_->isAncestorOf(QApplication::focusWidget());
  // A tap can start sending, and that change leads back here while the old button is still
  // handling the tap. It is therefore hidden now and deleted later.
  if (set_ != nullptr) {
    set_->hide();
    set_->deleteLater();
  }
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant("primary-fill");
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = id_.toStdString();
  item.text = shownText().toStdString();
  // Sending wins over counting: if both are true the button shows loading, not disabled.
  item.status = sending_.value()                   ? tolm::MButtonStatus::loading
                : countdown_.isCounting.value() ? tolm::MButtonStatus::disabled
                                                : tolm::MButtonStatus::normal;
  props.data = {item};
  props.onItemTap = [this](int) {
    if (onTap_) onTap_();
  };
  set_ = new tolm::MButtonSet(props, this);
  layout_->addWidget(set_);
  if (hadFocus) {
    // Looks for the new button by an object name equal to the identifier, and otherwise focuses
    // the whole set.
    if (auto* focus = set_->findChild<QWidget*>(id_)) {
      focus->setFocus();
    } else {
      set_->setFocus();
    }
  }
}

// Both sides have stretch 1: a row of 424 leaves 200 for each beside the gap, if their size limits
// allow it.
QWidget* pairRow(QWidget* left, QWidget* right) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(24);
  layout->addWidget(left, 1);
  layout->addWidget(right, 1);
  return row;
}

}  // namespace app::mfaui
