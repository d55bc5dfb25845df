// The frameless window's title bar: 47 px of empty, draggable bar and a 1 px line,
// with minimise and close buttons (46 x 47) on the right. Close hides the window
// when a user name is stored and otherwise ends the process at once.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/shared/base/base_controller.h"

namespace yarv {

// Registered for the whole run; the bar's behaviour needs no state of it.
class CustomTitleController final : public appbase::BaseController {};

class TitleBarButton final : public QAbstractButton {
 public:
  enum class Kind { minimize, close };
  TitleBarButton(Kind kind, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {46, 47}; }
  bool isHovered() const { return hovered_; }
  // Forces the hovered look (sheets).
  void setHoveredForTest(bool hovered) {
    hovered_ = hovered;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  Kind kind_;
  bool keyboardFocus_ = false;
  bool hovered_ = false;
};

class CustomTitleBar final : public QWidget {
 public:
  static constexpr int kBarHeight = 47;
  static constexpr int kHeight = 48;

  explicit CustomTitleBar(QWidget* parent = nullptr);

  TitleBarButton* minimizeButton() const { return minimize_; }
  TitleBarButton* closeButton() const { return close_; }
  // The buttons Tab visits, in order: both, while shown and enabled. They take no
  // focus from Qt's own chain, only from a step order that names them.
  std::vector<QWidget*> keyboardStops() const;

  // The stored user name, "" when none. Default: UserLoginStorage's.
  std::function<QString()> storedUser;
  // Where "未登录关闭窗口" goes. Default: the application log.
  std::function<void(const QString& line)> logLine;

  void onMinimize();
  void onClose();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  TitleBarButton* minimize_;
  TitleBarButton* close_;
};

}  // namespace yarv
