#pragma once

#include <QWidget>
#include <functional>

namespace app {

// Shows the "connection not encrypted" warning. The app's standard dialog service
// is not available to this module yet, so the header goes through this interface;
// the default puts a dimmed overlay with the card over the window.
class SecurityWarningPresenter {
 public:
  virtual ~SecurityWarningPresenter() = default;
  virtual void showSecurityWarning(QWidget* anchor) = 0;
};

// The card itself: icon and title, the text indented under the title, an OK button.
class SecurityWarningCard : public QWidget {
 public:
  explicit SecurityWarningCard(std::function<void()> onConfirm, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A barrier over the anchor's window: black at 50 %, a tap outside the card closes it.
class OverlaySecurityWarningPresenter final : public SecurityWarningPresenter {
 public:
  void showSecurityWarning(QWidget* anchor) override;
};

SecurityWarningPresenter& securityWarningPresenter();
void setSecurityWarningPresenter(SecurityWarningPresenter* presenter);

}  // namespace app
