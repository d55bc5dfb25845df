// An anchor that opens a menu below it: a tap on the anchor toggles the menu, the
// menu's top-right corner sits at the anchor's bottom-right corner and follows it,
// and a press anywhere outside anchor and menu closes it. By keyboard the anchor is
// a Tab stop with the kit's focus ring; Enter or Space toggles, a kit menu takes the
// keyboard when it opens, and Escape closes it with the focus back on the anchor.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace appui {

class MPopupMenuOverlay final : public QWidget {
 public:
  using Close = std::function<void()>;
  using MenuBuilder = std::function<QWidget*(QWidget* context, const Close& close)>;

  MPopupMenuOverlay(QWidget* anchor, MenuBuilder menuBuilder, QWidget* parent = nullptr);
  ~MPopupMenuOverlay() override;

  void toggle();
  void open();
  void close();
  bool isOpen() const { return menu_ != nullptr; }
  QWidget* menu() const { return menu_.data(); }
  QWidget* anchor() const { return anchor_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Enter and Space toggle the menu as a tap does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void place();

  QWidget* anchor_;
  MenuBuilder builder_;
  QPointer<QWidget> menu_;
  QPointer<QWidget> window_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace appui
