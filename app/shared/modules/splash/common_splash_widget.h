// The first screen: wordmark, slogan in the current language, logo and footer
// caption, while the controller decides where to go. It has no controls.
#pragma once

#include "app/shared/base/base_view.h"
#include "app/shared/modules/splash/common_splash_controller.h"

namespace app {

class CommonSplashWidget : public appbase::BaseView<CommonSplashController> {
 public:
  explicit CommonSplashWidget(QWidget* parent = nullptr);
  // The delay and the two routes the splash leads to.
  explicit CommonSplashWidget(CommonSplashConfig config, QWidget* parent = nullptr);
  const CommonSplashConfig& config() const { return config_; }

  // Replaces the whole navigation stack with the named route; anything else is ignored.
  void navigateTo(const QVariant& route, const QVariant& arguments, const QVariant& extra) override;

 protected:
  std::shared_ptr<CommonSplashController> createController() override;
  void buildContent() override;

 private:
  QWidget* content_ = nullptr;
  CommonSplashConfig config_;
};

}  // namespace app
