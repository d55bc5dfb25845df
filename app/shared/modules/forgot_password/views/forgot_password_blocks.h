// The pieces every recovery step is made of: the header (title and hint lines),
// the section (tabs, section title, description) and a base that rebuilds a step
// when the controller's observables change.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/modules/forgot_password/common_forgot_password_config.h"
#include "app/shared/modules/forgot_password/common_forgot_password_controller.h"

class QVBoxLayout;

namespace app {

QWidget* buildForgotHeaderBlock(const QString& title, int titleFontSize, const QString& hintLine1 = {},
                                const QString& hintLine2 = {}, bool titleLeftAligned = false);
QWidget* buildForgotSectionBlock(QWidget* leading, const QString& title = {}, const QString& description = {});
QWidget* composeForgotHeaderAndSection(QWidget* header, QWidget* section);
QWidget* forgotGap(int height);

// A step view: at most 384 wide, rebuilt (focus kept by object name) on the next
// turn of the loop after anything it watches changed.
class ForgotStepView : public QWidget {
 public:
  ForgotStepView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config,
                 QWidget* parent = nullptr);

 protected:
  template <class O>
  void watch(O& observable) {
    subscriptions_.push_back(observable.listen([this](const auto&) { scheduleRebuild(); }));
  }
  void watchErrors(const std::vector<QString>& fields);
  void scheduleRebuild();
  void rebuildNow();
  // The inputs go before the text holders they use: derived views call this first. It
  // also takes the contents replaced by a rebuild whose deferred deletion has not run yet.
  void releaseContent();
  virtual void build(QVBoxLayout* layout) = 0;

  CommonForgotPasswordController& c_;
  CommonForgotPasswordConfig config_;

 private:
  QWidget* content_ = nullptr;
  // Replaced contents waiting for their deferred deletion; their inputs still listen.
  std::vector<QPointer<QWidget>> retired_;
  QVBoxLayout* root_ = nullptr;
  bool queued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace app
