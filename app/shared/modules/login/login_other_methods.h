// Which sign-in methods the login screen's lower section offers (icons in a row,
// the rest behind "more"), and the square icon button of each.
#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>
#include <vector>

namespace app {

enum class LoginMode;

struct OtherMethodsLayout {
  int iconSize = 48;
  int shownCount = 3;
};
OtherMethodsLayout otherMethodsLayoutFor(double width);

struct OtherMethodsPlan {
  int iconSize = 0;
  std::vector<QString> shown;  // method words, in order
  std::vector<QString> rest;   // behind "more"
  bool empty() const { return shown.empty(); }
};

// From the manager's login-method switches (Config::newLoginMethodResp), the stored
// last method, the screen's mode, whether there are main tabs and the section's width.
OtherMethodsPlan planOtherLoginMethods(LoginMode mode, const std::optional<QString>& storedLastMethod,
                                       bool hasMainTabs, double width);

// A square, focusable picture that acts on click, Space and Enter.
class LoginMethodIconButton final : public QAbstractButton {
 public:
  LoginMethodIconButton(const QString& iconFile, int size, const QString& semanticIdentifier,
                        const QString& accessibleText, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString path_;
  int size_;
};

}  // namespace app
