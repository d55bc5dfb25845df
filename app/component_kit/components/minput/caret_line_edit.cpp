/*
 * Replaces the caret of a line edit: the style reports a cursor width of zero so that Qt draws
 * none, and the widget paints its own bar after the base class has painted the text. A timer flips
 * the blink state, while edits, caret moves and gaining focus begin a new visible phase.
 */
#include "app/component_kit/components/minput/caret_line_edit.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QTimerEvent>

namespace tolm {
namespace {

// Hides Qt's own caret and sets the obscuring character.
class LineEditStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
    // No delay, so a typed character is masked at once.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

CaretLineEdit::CaretLineEdit(QWidget* parent) : QLineEdit(parent) {
  auto* style = new LineEditStyle;
  // setStyle() does not take ownership; the parent is what deletes the style.
  style->setParent(this);
  setStyle(style);
  setFrame(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setTextMargins(0, 0, 0, 0);
  setContentsMargins(0, 0, 0, 0);
  // Every edit or caret move shows the caret at once.
  connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
  connect(this, &QLineEdit::textChanged, this, [this] { restartBlink(); });
}

void CaretLineEdit::setCaretColor(const QColor& color) {
  if (color == caretColor_) return;
  caretColor_ = color;
  update();
}

void CaretLineEdit::setCaretWidth(int width) {
  // A negative width becomes 0, which caretShown() treats as no caret.
  caretWidth_ = std::max(0, width);
  update();
}

bool CaretLineEdit::caretShown() const {
  return hasFocus() && isEnabled() && !isReadOnly() && !hasSelectedText() && caretWidth_ > 0;
}

QRect CaretLineEdit::caretRect() const {
  if (!caretShown()) return {};
  QRect around = cursorRect();
  // Integer division places the bar about the centre: with the centre at 10, width 2 starts at 10
  // and width 4 at 9.
  int x = around.center().x() - caretWidth_ / 2 + 1;
  return QRect(x, around.top(), caretWidth_, around.height());
}

bool CaretLineEdit::event(QEvent* event) {
  // The deferred delete ends this object inside the call: nothing to count after it.
  if (event->type() == QEvent::DeferredDelete) return QLineEdit::event(event);
  // Lives for the length of the call, which is how handlingEvent() knows that a handler is
  // running.
  EventDepth::Scope scope(depth_);
  return QLineEdit::event(event);
}

void CaretLineEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (!blinkOn_) return;
  QRect caret = caretRect();
  if (caret.isEmpty()) return;
  QPainter painter(this);
  painter.fillRect(caret, caretColor_);
}

void CaretLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  restartBlink();
}

void CaretLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The blink state may stay off here; focusInEvent() turns it on again.
  blink_.stop();
  update();
}

void CaretLineEdit::timerEvent(QTimerEvent* event) {
  // Timers other than the blink timer belong to the base class and are passed on.
  if (event->timerId() == blink_.timerId()) {
    blinkOn_ = !blinkOn_;
    update();
    return;
  }
  QLineEdit::timerEvent(event);
}

void CaretLineEdit::restartBlink() {
  blinkOn_ = true;
  int flash = QApplication::cursorFlashTime();
  if (hasFocus() && flash > 0) {
    // The flash time covers a whole on and off cycle, so 1000 ms toggles every 500. Starting again
    // resets the interval, which keeps the caret solid while typing; a flash time of zero or less
    // leaves it on without blinking.
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  update();
}

}  // namespace tolm
