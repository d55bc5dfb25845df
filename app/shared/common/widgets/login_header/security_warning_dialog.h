#pragma once

#include <QVariant>
#include <QWidget>
#include <functional>

#include "app/kit/future.h"

namespace app {

// The card of the "connection not encrypted" warning: icon and title, the text
// indented under the title, an OK button at the bottom right.
class SecurityWarningCard : public QWidget {
 public:
  explicit SecurityWarningCard(std::function<void()> onConfirm, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Opens the warning as a modal dialog on the navigator of `context` (identifier
// "login.security.dialog"); a tap outside or the button closes it.
kit::Task<QVariant> showSecurityWarningDialog(QWidget* context);

}  // namespace app
