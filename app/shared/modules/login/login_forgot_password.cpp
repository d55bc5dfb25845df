// The sign-in screen's recovery step and the prefill it hands over.
#include <QApplication>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"
#include "app/shared/modules/login/common_login_widget.h"

namespace app {

// A null `fallbackAccount` means none and leads to the field of the phone or e-mail tab; an empty
// one that is not null ends without a prefill. In accountPwd mode the user-name field wins over
// the fallback.
std::optional<ForgotPasswordPrefillData> CommonLoginWidget::buildForgotPasswordPrefill(
    const QString& fallbackAccount) const {
  std::optional<QString> candidate;
  if (loginMode_ == LoginMode::accountPwd) {
    candidate = usernameController_->text();
  } else if (!fallbackAccount.isNull()) {
    candidate = fallbackAccount;
  }
  if (candidate) {
    const QString text = candidate->trimmed();
    if (text.isEmpty()) return std::nullopt;
    ForgotPasswordPrefillData prefill;
    prefill.account = text;
    prefill.isUsername = true;
    return prefill;
  }
  const bool phone = currentMainTabKey() == QLatin1String("phone");
  const QString text = (phone ? phoneController_ : emailController_)->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  ForgotPasswordPrefillData prefill;
  prefill.account = text;
  prefill.isPhone = phone;
  // The digits alone do not tell the country, so a phone number takes its dial code and region
  // along.
  if (phone && controller()) {
    prefill.dialCode = controller()->dialCode.value();
    prefill.isoCode = controller()->isoCode;
  }
  return prefill;
}

void CommonLoginWidget::requestForgotPassword(const QString& fallbackAccount,
                                              std::function<std::optional<ForgotPasswordPrefillData>()> builder) {
  if (!controller()) return;
  // Focus is taken just from a widget inside this screen; focus elsewhere in the application
  // stays.
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
  // A given builder replaces the default prefill, even when it returns nothing.
  runAction(controller()->requestForgotPassword(builder ? builder() : buildForgotPasswordPrefill(fallbackAccount)));
}

QWidget* CommonLoginWidget::buildForgotPasswordStep() {
  CommonLoginController& c = *controller();
  CommonForgotPasswordWidgetProps props;
  props.prefill = c.forgotPasswordPrefill;
  props.config.size = props_.config.size;
  props.config.maxWidth = props_.contentMaxWidth;
  // The close and dispose callbacks may run after this widget is gone, so they test the weak flag
  // before touching a member.
  std::weak_ptr<bool> alive = alive_;
  auto closed = [this, alive] {
    if (!alive.expired() && controller()) controller()->onForgotPasswordClosed();
  };
  props.onDone = closed;
  props.onClose = closed;
  auto* recovery = new CommonForgotPasswordWidget(std::move(props));
  recovery->onControllerCreated = [this](CommonForgotPasswordController& created) { recovery_ = &created; };
  recovery->onControllerDispose = [this, alive](CommonForgotPasswordController& gone) {
    // A newer recovery step may have stored its controller already; the comparison keeps that one.
    if (!alive.expired() && recovery_ == &gone) recovery_ = nullptr;
  };
  return recovery;
}

}  // namespace app
