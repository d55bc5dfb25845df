// The recovery screen: the current step's view, with a back button and a scroll
// area when it stands on the sign-in screen, bare inside the account dialog.
#pragma once

#include <functional>
#include <optional>

#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/forgot_password/common_forgot_password_config.h"
#include "app/shared/modules/forgot_password/common_forgot_password_controller.h"
#include "app/shared/modules/forgot_password/forgot_password_prefill.h"

class QVBoxLayout;

namespace app {

struct CommonForgotPasswordWidgetProps {
  std::function<void()> onDone;
  std::function<void()> onClose;
  std::optional<ForgotPasswordPrefillData> prefill;
  CommonForgotPasswordConfig config;
};

class CommonForgotPasswordWidget : public appbase::BaseView<CommonForgotPasswordController> {
 public:
  explicit CommonForgotPasswordWidget(CommonForgotPasswordWidgetProps props, QWidget* parent = nullptr);
  ~CommonForgotPasswordWidget() override;

  const CommonForgotPasswordConfig& config() const { return props_.config; }
  QWidget* stepView() const { return stepView_; }

 protected:
  std::shared_ptr<CommonForgotPasswordController> createController() override;
  void buildContent() override;
  void runControllerCreated() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* makeStepView();

  CommonForgotPasswordWidgetProps props_;
  QVBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* stepView_ = nullptr;
  kit::Subscription stepSub_;
};

}  // namespace app
