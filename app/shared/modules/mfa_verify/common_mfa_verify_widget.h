// The MFA verification screen: tabs of the offered factors, the instruction line,
// the six-cell code input and the send button (the logout button beside it when
// forced). Embedded in the login screen's MFA step and in the forced-MFA screen.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_controller.h"

class QLabel;
class QVBoxLayout;

namespace tolm {
class MCodeInput;
class TextController;
}  // namespace tolm

namespace app {

struct CommonMfaVerifyWidgetProps {
  QString flowToken;
  manager::v25::client::Auth::FlowResult result;
  CommonMfaVerifyConfig config;
  MfaResultCallback onResult;
  MfaCancelCallback onCancel;
};

class CommonMfaVerifyWidget final : public appbase::BaseView<CommonMfaVerifyController> {
 public:
  explicit CommonMfaVerifyWidget(CommonMfaVerifyWidgetProps props, QWidget* parent = nullptr);
  ~CommonMfaVerifyWidget() override;

  tolm::TextController& codeController() { return *code_; }
  tolm::MCodeInput* codeInput() const { return codeInput_; }
  const CommonMfaVerifyWidgetProps& props() const { return props_; }

 protected:
  std::shared_ptr<CommonMfaVerifyController> createController() override;
  void buildContent() override;
  void runControllerCreated() override;

 private:
  QWidget* buildColumn();
  QWidget* buildHeader();
  QWidget* buildCodeArea(bool totp);
  QString instructionText() const;
  void onCodeChanged(const QString& text);
  void applyCodeError(const QString& text);
  void scheduleRebuild();

  CommonMfaVerifyWidgetProps props_;
  std::unique_ptr<tolm::TextController> code_;
  QVBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  tolm::MCodeInput* codeInput_ = nullptr;
  QLabel* codeError_ = nullptr;
  bool clearing_ = false;
  bool rebuildQueued_ = false;
  std::vector<kit::Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
