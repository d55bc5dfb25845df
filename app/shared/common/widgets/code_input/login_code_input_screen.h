#pragma once

#include <QScrollArea>
#include <functional>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

namespace tolm {
class MCodeInput;
class TextController;
}  // namespace tolm

namespace app {

class CountDownTimerManager;
class ResendCodeTextButton;

// The code-entry page of sign-in: back control, title, where the code went, six
// cells and the resend control. It keeps no state: code and countdown are the caller's.
class LoginCodeInputScreen : public QScrollArea {
 public:
  struct Props {
    QString title;
    QString subtitle;
    QString target;
    tolm::TextController* controller = nullptr;
    CountDownTimerManager* countdown = nullptr;       // outlives the screen
    kit::Observable<bool>* sending = nullptr;   // outlives the screen
    std::function<void()> onBack;
    std::function<void(const QString&)> onCompleted;
    std::function<void()> onResend;
  };
  explicit LoginCodeInputScreen(Props props, QWidget* parent = nullptr);

  ResendCodeTextButton* resendButton() const { return resend_; }
  tolm::MCodeInput* codeInput() const { return cells_; }

 private:
  void refreshResend();

  Props props_;
  tolm::MCodeInput* cells_ = nullptr;
  ResendCodeTextButton* resend_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace app
