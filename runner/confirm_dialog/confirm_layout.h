// Where everything of the confirm dialog goes, for a scale s (1 in the program, where
// Qt scales logical pixels for the screen). [k s] is k x s rounded to the nearest
// integer, halves away from zero. The window is the card plus a 7-pixel margin on
// every side for the shadow; all rectangles are in window coordinates.
#pragma once

#include <QRect>
#include <QString>

#include <functional>

namespace runner {

int scaled(double k, double s);

// Text measurements in whole pixels (rounded up).
struct ConfirmTextMeasure {
  // Width of `text` on one line (its longest line) at `pixelSize`.
  std::function<int(const QString& text, int pixelSize)> width;
  // Height of `text` wrapped within `wrapWidth` at `pixelSize`.
  std::function<int(const QString& text, int pixelSize, int wrapWidth)> height;
};

struct ConfirmLayout {
  double scale = 1.0;
  int width = 0;   // the card
  int height = 0;
  int padding = 0;  // P
  int messageFontSize = 0;
  int buttonFontSize = 0;
  int titleBarHeight = 0;
  int borderWidth = 0;
  QRect card, message, confirm, cancel, close, icon, title;
  // The whole wrapped message; taller than `message` when the screen cut it and it
  // scrolls.
  int messageContentHeight = 0;

  int windowWidth() const { return width + 14; }
  int windowHeight() const { return height + 14; }
  bool messageScrolls() const { return messageContentHeight > message.height(); }
};

// `screenHeight`: the height the screen leaves for the window; 0 for no limit.
ConfirmLayout layoutConfirm(const QString& message, const QString& confirmText, const QString& cancelText, double s,
                            const ConfirmTextMeasure& measure, int screenHeight = 0);

}  // namespace runner
