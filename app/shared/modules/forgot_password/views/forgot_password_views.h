// The four steps of the recovery screen: identifier, code, new password, success.
#pragma once

#include <memory>

#include "app/shared/modules/forgot_password/views/forgot_password_blocks.h"

namespace tolm {
// Only declared here, so the classes that own one through unique_ptr define their constructors and
// destructors in source files, where the type must be complete.
class TextController;
}

namespace app {

class ForgotPasswordMainView final : public ForgotStepView {
 public:
  ForgotPasswordMainView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config);
  ~ForgotPasswordMainView() override;
  // The check before a submission: the key of the error text, "" when valid.
  static QString accountErrorKeyOf(ForgotIdentifierType type, const QString& text, const QString& isoCode);
  // Returns true when the account may be submitted; otherwise the reason stays in localError_ for
  // the next build.
  bool validateAccount();
  void submit();

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  void changeTab(int index);
  std::unique_ptr<tolm::TextController> accountController_;
  // A translation key, not display text; empty means no local error.
  QString localError_;
  // Raised on each tab change and used in the input's object name.
  int fieldKey_ = 0;
};

class ForgotPasswordCodeView final : public ForgotStepView {
 public:
  ForgotPasswordCodeView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config);
  ~ForgotPasswordCodeView() override;
  QString displayTarget() const;

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  void onCodeChanged(const QString& text);
  std::unique_ptr<tolm::TextController> codeController_;
};

class ForgotPasswordNewPasswordView final : public ForgotStepView {
 public:
  ForgotPasswordNewPasswordView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config);
  ~ForgotPasswordNewPasswordView() override;
  // Refreshes both error keys and returns true only if both end up empty.
  bool validateInputs();
  void confirm();

 protected:
  void build(QVBoxLayout* layout) override;

 private:
  QWidget* passwordField(tolm::TextController& text, bool& obscure, const QString& hintKey, const QString& errorText,
                         const char* inputId, const char* visibilityId, const char* errorId, const char* name);
  std::unique_ptr<tolm::TextController> newController_, confirmController_;
  // Kept here because the inputs are recreated on a rebuild; each eye button flips its flag by
  // reference.
  bool obscureNew_ = true, obscureConfirm_ = true;
  QString newError_, confirmError_;
  bool listening_ = false;
  // The texts the listeners last handled, used to tell an edit from a caret move.
  QString lastNew_, lastConfirm_;
};

class ForgotPasswordSuccessView final : public ForgotStepView {
 public:
  ForgotPasswordSuccessView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config);

 protected:
  void build(QVBoxLayout* layout) override;
};

}  // namespace app
