/*
 * Shows or hides one caption label from two observable flags and a third value fixed at
 * construction. The constructor builds the label, subscribes to both flags and evaluates once;
 * after that a notification from either flag runs the same evaluation, which reads both values
 * afresh. It is the label that is hidden and not the tip, so the tip itself stays in the form's
 * layout.
 */
#include "app/shared/common/widgets/code_input/auto_create_account_tip.h"

#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"

namespace app {

AutoCreateAccountTip::AutoCreateAccountTip(kit::Observable<bool>& codeLogin,
                                           kit::Observable<bool>& selfRegistration, bool hasRememberedMethod,
                                           QWidget* parent)
    : QWidget(parent), codeLogin_(codeLogin), selfRegistration_(selfRegistration),
      hasRememberedMethod_(hasRememberedMethod) {
  setObjectName(QStringLiteral("login.auto-create-account.tip"));
  // The label is ours from the start, so hiding and showing it never makes a window
  // of it, and the layout keeps its room while it is hidden.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  QFont font = label_->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.caption()));
  font.setWeight(QFont::Normal);
  label_->setFont(font);
  QSizePolicy policy = label_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  label_->setSizePolicy(policy);
  label_->setText(i18n::tr(QStringLiteral("automaticallyCreateAccount")));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmColorFg{}.auxiliary());
  label_->setPalette(palette);
  layout->addWidget(label_);
  codeSub_ = codeLogin_.listen([this](const bool&) { evaluate(); });
  registrationSub_ = selfRegistration_.listen([this](const bool&) { evaluate(); });
  // Sets the first state without counting on the listeners to report the current values; a label
  // never evaluated would appear with its parent while shown_ still said false.
  evaluate();
}

void AutoCreateAccountTip::evaluate() {
  shown_ = shouldShow(codeLogin_.value(), selfRegistration_.value(), hasRememberedMethod_);
  label_->setVisible(shown_);
}

}  // namespace app
