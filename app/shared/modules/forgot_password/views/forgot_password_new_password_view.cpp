/*
 * Draws the step where a new password is typed twice, checked and submitted. The text lives in two
 * controllers owned by the view, so it survives each rebuild of the widgets, as do the visibility
 * flags and error keys. Enter in either field and the confirm button lead to confirm(), which
 * validates and then passes the password to the shared controller. The login layout shows one
 * button; the other layout shows a cancel and confirm pair whose state follows the text, so it
 * rebuilds on every text change.
 */
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/modules/forgot_password/views/forgot_password_views.h"

namespace app {

ForgotPasswordNewPasswordView::ForgotPasswordNewPasswordView(CommonForgotPasswordController& controller,
                                                             const CommonForgotPasswordConfig& config)
    : ForgotStepView(controller, config),
      newController_(std::make_unique<tolm::TextController>()),
      confirmController_(std::make_unique<tolm::TextController>()) {
  // While a submission runs the confirm button shows loading, so a change of this value has to
  // reach build().
  watch(c_.submitting);
  watchErrors({QStringLiteral("password")});
  // Comes last because build() dereferences both text controllers; the initializer list has
  // created them by now.
  rebuildNow();
}

// Inputs and eye buttons point into this object's members, so the content is released while those
// members still exist.
ForgotPasswordNewPasswordView::~ForgotPasswordNewPasswordView() { releaseContent(); }

// Both fields are judged on every call, so two messages can appear together: an empty password
// with "x" repeated gives "enterPassword" and "confirmPasswordError". Emptiness is tested before
// format or equality. The text is not trimmed, so spaces count in the comparison.
bool ForgotPasswordNewPasswordView::validateInputs() {
  const QString password = newController_->text();
  const QString again = confirmController_->text();
  newError_ = password.isEmpty() ? QStringLiteral("enterPassword")
                                 : (apputil::GetRegExp::isPassword(password) ? QString() : QStringLiteral("passwordError"));
  confirmError_ = again.isEmpty() ? QStringLiteral("enterNewPasswordAgain")
                                  : (again != password ? QStringLiteral("confirmPasswordError") : QString());
  c_.errors.clearError(QStringLiteral("password"));
  scheduleRebuild();
  return newError_.isEmpty() && confirmError_.isEmpty();
}

void ForgotPasswordNewPasswordView::confirm() {
  // Enter can arrive while a submission is running or the button is disabled, so the guard and the
  // validation sit here and not in the button's state.
  if (c_.submitting.value() || !validateInputs()) return;
  c_.submitNewPassword(newController_->text());
}

// Builds one input with its eye button from the current state. The text controller and the obscure
// flag are kept by pointer and reference in the widgets, so callers must pass members of the view,
// never locals. The name becomes the line edit's object name, and with "-visibility" added, the
// button's.
QWidget* ForgotPasswordNewPasswordView::passwordField(tolm::TextController& text, bool& obscure,
                                                      const QString& hintKey, const QString& errorText,
                                                      const char* inputId, const char* visibilityId,
                                                      const char* errorId, const char* name) {
  const bool fixedIds = config_.accountRecovery();
  tolm::MInputProps props;
  props.hintText = i18n::tr(hintKey);
  props.keyboardType = QStringLiteral("visiblePassword");
  props.obscureText = obscure;
  props.height = (config_.loginLayout && config_.small()) ? 36 : 44;
  props.errorText = errorText;
  props.hasError = !errorText.isEmpty();
  props.errorMaxLines = 3;
  // A null errorId means the field has no identifier for its error text; the confirm field passes
  // null.
  if (fixedIds && errorId != nullptr) props.errorSemanticIdentifier = QString::fromLatin1(errorId);
  props.controller = &text;
  auto* eye = new QPushButton;
  eye->setFlat(true);
  eye->setFixedSize(24, 24);
  eye->setCursor(Qt::PointingHandCursor);
  eye->setIconSize(QSize(14, 14));
  eye->setIcon(QIcon(common_assets::render(
      common_assets::iconPath(obscure ? "not_display.png" : "display_pwd.png"), QSize(14, 14))));
  eye->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                    "QPushButton:focus{border:1px solid #2F6BFF;border-radius:4px;}"));
  eye->setObjectName(QStringLiteral("%1-visibility").arg(QLatin1String(name)));
  if (fixedIds) appui::setSemanticsIdentifier(eye, QString::fromLatin1(visibilityId));
  eye->setAccessibleName(i18n::tr(QStringLiteral("accessibleShowPassword")));
  // Only the flag is flipped here. The icon and the masking are read from it during the rebuild
  // that follows, so the two can't disagree.
  QObject::connect(eye, &QPushButton::clicked, eye, [this, &obscure] {
    obscure = !obscure;
    scheduleRebuild();
  });
  props.suffixWidget = eye;
  auto* input = new tolm::MInput(props);
  input->lineEdit()->setObjectName(QLatin1String(name));
  if (fixedIds) appui::setSemanticsIdentifier(input->lineEdit(), QString::fromLatin1(inputId));
  QObject::connect(input->lineEdit(), &QLineEdit::returnPressed, input, [this] { confirm(); });
  return input;
}

void ForgotPasswordNewPasswordView::build(QVBoxLayout* layout) {
  const bool login = config_.loginLayout;
  const bool small = config_.small();
  // build() runs again on each rebuild while the text controllers stay the same. Without this flag
  // every rebuild would add another pair of listeners, and one keystroke would be handled many
  // times.
  if (!listening_) {
    listening_ = true;
    // Every keystroke (text changes only, not caret moves): clear that field's errors
    // and rebuild, for the pair's confirm state.
    newController_->addListener([this] {
      // The listener also fires for caret moves; comparing with the last text seen filters those
      // out.
      if (newController_->text() == lastNew_) return;
      lastNew_ = newController_->text();
      // Taken before the clears below. It covers both sources, as a rejected password may have
      // been reported by the controller.
      const bool had = !newError_.isEmpty() || !c_.errors.textOf(QStringLiteral("password")).isEmpty();
      newError_.clear();
      c_.errors.clearError(QStringLiteral("password"));
      // The login layout has no state that depends on the text, so it rebuilds only to remove an
      // error.
      if (had || !config_.loginLayout) scheduleRebuild();
    });
    confirmController_->addListener([this] {
      if (confirmController_->text() == lastConfirm_) return;
      lastConfirm_ = confirmController_->text();
      const bool had = !confirmError_.isEmpty();
      confirmError_.clear();
      if (had || !config_.loginLayout) scheduleRebuild();
    });
  }
  layout->addWidget(buildForgotHeaderBlock(i18n::tr("setNewPassword"), login ? (small ? 20 : 24) : 24, {}, {}, !login));
  layout->addWidget(forgotGap(login ? 16 : 24));
  const QString fieldError = c_.errors.textOf(QStringLiteral("password"));
  // An error from the controller is ready to show and takes precedence; the local one is a key and
  // is translated here.
  const QString newText = !fieldError.isEmpty() ? fieldError : (newError_.isEmpty() ? QString() : i18n::tr(newError_));
  layout->addWidget(passwordField(*newController_, obscureNew_, QStringLiteral("newPassword"), newText,
                                  "account.password.new.input", "account.password.new.visibility",
                                  "account.password.new.error", "forgot-new-password"));
  layout->addWidget(forgotGap(16));
  layout->addWidget(passwordField(*confirmController_, obscureConfirm_, QStringLiteral("enterNewPasswordAgain"),
                                  confirmError_.isEmpty() ? QString() : i18n::tr(confirmError_),
                                  "account.password.confirm.input", "account.password.confirm.visibility", nullptr,
                                  "forgot-confirm-password"));
  layout->addWidget(forgotGap((!login || small) ? 24 : 32));

  const bool fixedIds = config_.accountRecovery();
  // A null id leaves the identifier unassigned, as happens outside account recovery.
  auto item = [](const char* id, const QString& text, tolm::MButtonStatus status) {
    tolm::MButtonSetDataItem out;
    if (id != nullptr) out.semanticIdentifier = id;
    out.text = text.toStdString();
    out.status = status;
    return out;
  };
  const bool submitting = c_.submitting.value();
  tolm::MButtonSetProps buttons;
  if (login) {
    buttons.variant = tolm::mbutton_set::getTolmVariant(small ? "primary-fill-h36" : "primary-fill");
    buttons.data = {item(nullptr, i18n::tr("confirm"),
                         submitting ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal)};
    buttons.onItemTap = [this](int) { confirm(); };
  } else {
    // Confirm becomes available once both fields hold text, even if they differ; the mismatch is
    // reported by validateInputs(). Loading takes precedence over this.
    const bool filled = !newController_->text().isEmpty() && !confirmController_->text().isEmpty();
    buttons.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
    buttons.data = {item(fixedIds ? "account.password.cancel" : nullptr, i18n::tr("cancel"), tolm::MButtonStatus::normal),
                    item(fixedIds ? "account.password.submit" : nullptr, i18n::tr("confirm"),
                         submitting ? tolm::MButtonStatus::loading
                                    : (filled ? tolm::MButtonStatus::normal : tolm::MButtonStatus::disabled))};
    // The index follows the order of the data above: 0 is cancel, 1 is confirm. The exit callback
    // may be unset, so it is tested before the call.
    buttons.onItemTap = [this](int index) {
      if (index == 0) {
        if (c_.onExit) c_.onExit();
      } else {
        confirm();
      }
    };
  }
  auto* set = new tolm::MButtonSet(buttons);
  set->setObjectName(QStringLiteral("forgot-confirm"));
  layout->addWidget(set);
  layout->addStretch(1);
}

}  // namespace app
