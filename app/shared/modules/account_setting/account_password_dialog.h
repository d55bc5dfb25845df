// The account password dialog: proves the current password (or goes through
// recovery inside the dialog) and stores a new one, or sets a first password.
// A changed password signs the user out when the session came from a password
// sign-in; a first password never does.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/modules/forgot_password/forgot_password_session.h"

class QLabel;

namespace appui {
class PartSlot;
}

namespace tolm {
class MInput;
class TextController;
}  // namespace tolm

namespace app {

class LoginService;
class UserModel;
class UserService;

enum class AccountPasswordDialogStep { oldPassword, setNewPassword, recovery };

class AccountPasswordDialog final : public QWidget {
 public:
  static kit::Task<void> show(QWidget* context);

  explicit AccountPasswordDialog(QWidget* parent = nullptr);
  ~AccountPasswordDialog() override;

  AccountPasswordDialogStep step() const { return step_; }
  bool submitting() const { return submitting_; }
  bool checkingRecovery() const { return checkingRecovery_; }
  const QString& errorText() const { return errorText_; }
  const QString& flowToken() const { return flowToken_; }
  bool hasPassword() const;
  QString title() const;
  bool confirmEnabled() const;
  // The rule the new fields break, as a text key; none when they pass or one is empty.
  std::optional<QString> newPasswordError() const;

  tolm::TextController& oldPasswordField() { return *oldField_; }
  tolm::TextController& newPasswordField() { return *newField_; }
  tolm::TextController& confirmPasswordField() { return *confirmField_; }
  // The field widgets of the current build (null when the step has none).
  tolm::MInput* oldPasswordInput() const { return oldInput_; }
  tolm::MInput* newPasswordInput() const { return newInput_; }
  tolm::MInput* confirmPasswordInput() const { return confirmInput_; }
  QWidget* recoveryView() const { return recovery_; }

  kit::Task<void> submitOldPassword();
  kit::Task<void> submitNewPassword();
  kit::Task<void> goRecovery();
  void closeDialog();

 private:
  void rebuild();
  QWidget* passwordField(tolm::TextController& field, const QString& hintKey, bool& obscure, bool filtered,
                         const QString& id, const QString& toggleId, tolm::MInput** out);
  QWidget* actionRow();
  void submit();
  void onInputChanged();
  bool handleFlowFatal(const std::optional<QString>& code);
  void finishModifySuccess();

  AccountPasswordDialogStep step_ = AccountPasswordDialogStep::oldPassword;
  QString flowToken_;
  std::optional<PasswordFlowSession> recoverySession_;
  std::unique_ptr<tolm::TextController> oldField_;
  std::unique_ptr<tolm::TextController> newField_;
  std::unique_ptr<tolm::TextController> confirmField_;
  bool obscureOld_ = true;
  bool obscureNew_ = true;
  bool obscureConfirm_ = true;
  bool submitting_ = false;
  bool checkingRecovery_ = false;
  QString errorText_;
  QString lastOld_, lastNew_, lastConfirm_;

  std::shared_ptr<UserModel> userModel_;
  std::shared_ptr<LoginService> loginService_;
  std::shared_ptr<UserService> userService_;
  appui::PartSlot* body_ = nullptr;
  tolm::MInput* oldInput_ = nullptr;
  tolm::MInput* newInput_ = nullptr;
  tolm::MInput* confirmInput_ = nullptr;
  QWidget* recovery_ = nullptr;
  bool closed_ = false;
  bool rebuildQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
