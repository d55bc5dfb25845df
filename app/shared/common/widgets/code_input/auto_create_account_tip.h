#pragma once

#include <QLabel>
#include <QWidget>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

namespace app {

// "Your account will be created on your first login." under the sign-in form: shown
// only for code sign-in with self-registration on and no remembered method. Hidden,
// it keeps its room so the form does not move, and says nothing, not even to a
// screen reader.
class AutoCreateAccountTip : public QWidget {
 public:
  // Both flags must outlive the tip.
  AutoCreateAccountTip(kit::Observable<bool>& codeLogin, kit::Observable<bool>& selfRegistration,
                       bool hasRememberedMethod, QWidget* parent = nullptr);
  static bool shouldShow(bool codeLogin, bool selfRegistration, bool hasRememberedMethod) {
    return codeLogin && selfRegistration && !hasRememberedMethod;
  }
  bool isShown() const { return shown_; }
  QLabel* label() const { return label_; }

 private:
  void evaluate();

  kit::Observable<bool>& codeLogin_;
  kit::Observable<bool>& selfRegistration_;
  bool hasRememberedMethod_;
  bool shown_ = false;
  QLabel* label_ = nullptr;
  kit::Subscription codeSub_;
  kit::Subscription registrationSub_;
};

}  // namespace app
