// The dimmed layer of a modal route: covers the host's window, follows its size,
// centres the content and, when allowed, pops the modal on a tap outside it.
#pragma once

#include <QWidget>

namespace kit {

class Navigator;

class ModalBarrier final : public QWidget {
 public:
  ModalBarrier(QWidget* window, QWidget* content, bool dismissible, Navigator* navigator);
  void detachNavigator() { navigator_ = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* content_;
  bool dismissible_;
  Navigator* navigator_;
};

}  // namespace kit
