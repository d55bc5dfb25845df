#pragma once

#include <QMargins>
#include <QWidget>
#include <functional>

namespace app {

// The back arrow with an optional text; the whole area with its insets is one target.
class CommonBackButton : public QWidget {
 public:
  CommonBackButton(std::function<void()> onTap, const QString& text = {}, QMargins insets = {},
                   QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Enter and Space go back as a tap does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onTap_;
};

}  // namespace app
