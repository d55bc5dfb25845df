// The MFA setup screen: the main step (tabs, the TOTP QR code and passcode, or the
// phone number or e-mail address that gets a bind code) and the bind-code step.
// Embedded in the login screen's MFA step and in the forced-MFA screen.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/mfa_setup/common_mfa_setup_controller.h"

class QLabel;
class QVBoxLayout;

namespace tolm {
class MCodeInput;
class MInput;
class TextController;
}  // namespace tolm

namespace app {

class ResendCodeTextButton;

struct CommonMfaSetupWidgetProps {
  QString flowToken;
  manager::v25::client::Auth::FlowResult result;
  CommonMfaSetupConfig config;
  MfaResultCallback onResult;
  MfaCancelCallback onCancel;
};

// The main step: tabs, then the QR code and passcode, or the account input and send button.
class MfaSetupMainView final : public QWidget {
 public:
  MfaSetupMainView(CommonMfaSetupController& controller, CommonMfaSetupConfig config, QWidget* parent = nullptr);
  ~MfaSetupMainView() override;

  tolm::TextController& accountController() { return *account_; }
  tolm::TextController& totpController() { return *totp_; }
  const std::optional<QString>& localError() const { return localError_; }
  QLabel* qrLabel() const { return qr_; }

 private:
  void build();
  QWidget* buildTotp();
  QWidget* buildAccount();
  void applyQr();
  void applyAccountError();
  QString accountErrorText() const;
  void applyCodeError(const QString& text);
  void onSendTapped();

  CommonMfaSetupController& c_;
  CommonMfaSetupConfig config_;
  std::unique_ptr<tolm::TextController> account_;
  std::unique_ptr<tolm::TextController> totp_;
  std::optional<QString> localError_;
  QVBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* qr_ = nullptr;
  QWidget* qrSpinner_ = nullptr;
  tolm::MInput* accountInput_ = nullptr;
  tolm::MCodeInput* codeInput_ = nullptr;
  QLabel* codeError_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The bind-code step: where the code went, six cells, resend.
class MfaSetupCodeView final : public QWidget {
 public:
  MfaSetupCodeView(CommonMfaSetupController& controller, CommonMfaSetupConfig config, QWidget* parent = nullptr);
  ~MfaSetupCodeView() override;

  // min((width − 5 × 8) / 6, 48).
  static int cellSizeFor(int availableWidth);
  tolm::TextController& codeController() { return *code_; }
  tolm::MCodeInput* codeInput() const { return codeInput_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyCodeError(const QString& text);
  void refreshResend();

  CommonMfaSetupController& c_;
  std::unique_ptr<tolm::TextController> code_;
  tolm::MCodeInput* codeInput_ = nullptr;
  QLabel* codeError_ = nullptr;
  ResendCodeTextButton* resend_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

class CommonMfaSetupWidget final : public appbase::BaseView<CommonMfaSetupController> {
 public:
  explicit CommonMfaSetupWidget(CommonMfaSetupWidgetProps props, QWidget* parent = nullptr);
  ~CommonMfaSetupWidget() override;

  MfaSetupMainView* mainView() const { return main_; }
  MfaSetupCodeView* codeView() const { return code_; }
  const CommonMfaSetupWidgetProps& props() const { return props_; }
  // Escape: the code step goes back to the main step; elsewhere nothing (true when handled).
  bool handleBack();

 protected:
  std::shared_ptr<CommonMfaSetupController> createController() override;
  void buildContent() override;
  void runControllerCreated() override;

 private:
  void scheduleRebuild();

  CommonMfaSetupWidgetProps props_;
  QVBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  MfaSetupMainView* main_ = nullptr;
  MfaSetupCodeView* code_ = nullptr;
  bool rebuildQueued_ = false;
  std::vector<kit::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
