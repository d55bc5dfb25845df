// The forced-MFA screen ("/mfa"): resumes the sign-in flow of a signed-in account
// that the manager stopped at the MFA gate, shows verification or setup in forced
// mode, and completes with the new tokens or logs the user out.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"

class QVBoxLayout;

namespace app {

class CommonMfaSetupWidget;
class CommonMfaVerifyWidget;
class LoginService;
class UserModel;
class UserService;

struct CommonForcedMfaWidgetProps {
  ForcedMfaMode mode = ForcedMfaMode::verify;
  // The "/mfa" page passes one that replaces the whole stack with "/home".
  std::function<void()> onComplete;
  bool flag1 = true;
  bool flag2 = false;
  bool flag3 = false;
};

class CommonForcedMfaWidget final : public QWidget {
 public:
  using FlowResult = manager::v25::client::Auth::FlowResult;

  explicit CommonForcedMfaWidget(CommonForcedMfaWidgetProps props, QWidget* parent = nullptr);
  ~CommonForcedMfaWidget() override;

  // The mode a flow result asks for; none for a state that is no MFA step.
  static std::optional<ForcedMfaMode> modeFromFlowResult(const FlowResult& result, const UserModel* user);

  bool isLoading() const { return loading_; }
  ForcedMfaMode currentMode() const { return mode_; }
  const std::optional<FlowResult>& flowResult() const { return flowResult_; }
  CommonMfaVerifyWidget* verifyWidget() const { return verify_; }
  CommonMfaSetupWidget* setupWidget() const { return setup_; }

  kit::Task<void> resumeFlow();
  void applyFlowResult(const FlowResult& result);
  kit::Task<void> completeAuthenticated(FlowResult result);
  void abortToLogin(std::optional<QString> code);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  // An answer that claims a session without one: the resume failed.
  void abortWithText(const QString& text);

  CommonForcedMfaWidgetProps props_;
  ForcedMfaMode mode_;
  std::optional<FlowResult> flowResult_;
  QString flowToken_;
  bool loading_ = true;
  QVBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  CommonMfaVerifyWidget* verify_ = nullptr;
  CommonMfaSetupWidget* setup_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
