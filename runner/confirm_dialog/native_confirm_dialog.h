// The runner's own confirm dialog: a frameless, translucent, top-most card with a
// shadow, the application's icon, the title "Orbelan", the message and two buttons.
// It never blocks: show() returns at once and the reply is answered later, exactly
// once: true for the confirm button (click, or Enter or Space while it has the
// focus), false for the cancel button, the close box, Escape, a close request or the
// dialog's destruction. One dialog at a time.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "runner/confirm_dialog/confirm_layout.h"

class QScrollBar;

namespace runner {

class NativeConfirmDialog final : public QWidget {
 public:
  using Reply = std::function<void(bool confirmed)>;
  enum Region { None = 0, Confirm = 1, Cancel = 2, Close = 3 };

  // True: the dialog is shown and owns `reply`. False: a dialog is open already (it
  // is brought to the front) and the caller answers `reply` itself. Empty button
  // texts become "OK" and "Cancel".
  static bool show(const QString& message, const QString& confirmText, const QString& cancelText, Reply reply);
  // The open dialog, or null.
  static NativeConfirmDialog* current();

  ~NativeConfirmDialog() override;

  const QString& message() const { return message_; }
  const QString& confirmText() const { return confirmText_; }
  const QString& cancelText() const { return cancelText_; }
  const ConfirmLayout& layout() const { return layout_; }
  int hovered() const { return hovered_; }
  int focusedButton() const { return focused_; }
  Region hitTest(QPoint point) const;
  QScrollBar* messageScrollBar() const { return scrollBar_; }

  // The measurements of the dialog's fonts.
  static ConfirmTextMeasure fontMeasure();
  // The application's font at `pixelSize`; a family Qt does not know becomes the
  // generic sans-serif.
  static QFont dialogFont(int pixelSize);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  NativeConfirmDialog(QString message, QString confirmText, QString cancelText, Reply reply);
  void finish(bool confirmed);
  void setHovered(int region);
  void paintButton(QPainter& painter, const QRect& rect, const QString& text, bool primary, bool hovered,
                   bool focused) const;

  QString message_;
  QString confirmText_;
  QString cancelText_;
  Reply reply_;
  ConfirmLayout layout_;
  int hovered_ = None;
  int focused_ = Confirm;
  bool finished_ = false;
  QScrollBar* scrollBar_ = nullptr;

  static QPointer<NativeConfirmDialog> current_;
};

}  // namespace runner
