#include "app/shared/common/widgets/code_input/auto_create_account_tip.h"

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"

namespace app {

AutoCreateAccountTip::AutoCreateAccountTip(kit::Observable<bool>& codeLogin,
                                           kit::Observable<bool>& selfRegistration, bool hasRememberedMethod,
                                           QWidget* parent)
    : QLabel(parent), codeLogin_(codeLogin), selfRegistration_(selfRegistration),
      hasRememberedMethod_(hasRememberedMethod) {
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  QFont font = this->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.caption()));
  font.setWeight(QFont::Normal);
  setFont(font);
  QSizePolicy policy = sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  setText(i18n::tr(QStringLiteral("automaticallyCreateAccount")));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmColorFg{}.auxiliary());
  setPalette(palette);
  codeSub_ = codeLogin_.listen([this](const bool&) { evaluate(); });
  registrationSub_ = selfRegistration_.listen([this](const bool&) { evaluate(); });
  evaluate();
}

void AutoCreateAccountTip::evaluate() {
  shown_ = shouldShow(codeLogin_.value(), selfRegistration_.value(), hasRememberedMethod_);
  // Transparent text rather than hide(): the room stays even before the first show.
  QPalette palette = this->palette();
  QColor color = tolm::TolmColorFg{}.auxiliary();
  if (!shown_) color.setAlpha(0);
  palette.setColor(QPalette::WindowText, color);
  setPalette(palette);
  setAccessibleName(shown_ ? text() : QString());
}

}  // namespace app
