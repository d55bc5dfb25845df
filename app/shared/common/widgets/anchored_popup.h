// A pop-up layer anchored to a trigger: the content sits in the window as an overlay
// child under the trigger's right edge (above it when there is no room below), and
// a press anywhere outside it or Escape closes it.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

namespace common {

class AnchoredPopup : public QObject {
 public:
  // Takes over `content`; nothing happens when the anchor is in no window.
  AnchoredPopup(QWidget* anchor, QWidget* content);
  ~AnchoredPopup() override;

  QWidget* content() const { return content_; }
  bool isOpen() const { return content_ && content_->isVisible(); }
  void close();
  std::function<void()> onClosed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> anchor_;
  QPointer<QWidget> content_;
};

}  // namespace common
