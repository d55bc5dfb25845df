#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QLineEdit>

#include "app/component_kit/core/field_release.h"

namespace tolm {

// A frameless, transparent QLineEdit that draws its own caret in a colour of its own
// (Qt draws the caret in the text colour) and masks obscured text with "•".
class CaretLineEdit : public QLineEdit {
 public:
  explicit CaretLineEdit(QWidget* parent = nullptr);

  void setCaretColor(const QColor& color);
  QColor caretColor() const { return caretColor_; }
  void setCaretWidth(int width);
  int caretWidth() const { return caretWidth_; }
  // The caret's rectangle in widget coordinates, empty while no caret shows.
  QRect caretRect() const;
  bool caretShown() const;
  // True while this field's own event handler runs (see EventDepth).
  bool handlingEvent() const { return depth_.inside(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void restartBlink();

  QColor caretColor_ = Qt::black;
  int caretWidth_ = 2;
  bool blinkOn_ = true;
  QBasicTimer blink_;
  EventDepth depth_;
};

}  // namespace tolm
