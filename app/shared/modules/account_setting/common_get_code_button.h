// The get-code control at the end of a code field: "Send Code" before any send,
// a spinner while sending, "Resend (45)" while the last minute counts down,
// "Resend" alone during a longer wait and once the wait is over. Busy (counting or
// sending) means disabled: no tap, no click cursor, reported disabled.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "app/kit/observable.h"
#include "app/kit/subscription.h"

class QLabel;

namespace app {

class CommonGetCodeButton final : public QWidget {
 public:
  struct Props {
    kit::Observable<bool>* counting = nullptr;  // all four outlive the button
    kit::Observable<int>* remaining = nullptr;
    kit::Observable<bool>* started = nullptr;
    kit::Observable<bool>* sending = nullptr;
    std::function<void()> onTap;
  };
  explicit CommonGetCodeButton(Props props, QWidget* parent = nullptr);

  bool isBusy() const;
  // The text shown, empty while the spinner shows.
  QString text() const;
  bool showsSpinner() const { return spinner_ != nullptr; }
  void tap();

  QSize sizeHint() const override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  Props props_;
  QLabel* label_ = nullptr;
  QWidget* spinner_ = nullptr;
  std::vector<kit::Subscription> subscriptions_;
};

}  // namespace app
