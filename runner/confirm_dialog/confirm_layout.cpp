/*
 * Computes the dialog's geometry from measured text, without touching a window. The message fixes
 * the content width, then its wrapped height, which the screen may cut; the buttons may widen the
 * card afterwards. Rectangles are built relative to the card and moved by the shadow margin at the
 * end.
 */
#include "runner/confirm_dialog/confirm_layout.h"

#include <algorithm>
#include <cmath>

namespace runner {

int scaled(double k, double s) { return static_cast<int>(std::lround(k * s)); }

namespace {
// The right and bottom edges are exclusive, while QRect::right() and bottom() answer the last
// pixel inside, one less.
QRect fromEdges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }
}  // namespace

ConfirmLayout layoutConfirm(const QString& message, const QString& confirmText, const QString& cancelText, double s,
                            const ConfirmTextMeasure& measure, int screenHeight) {
  ConfirmLayout l;
  l.scale = s;
  const int p = scaled(24, s);
  l.padding = p;
  l.messageFontSize = scaled(16, s);
  l.buttonFontSize = scaled(14, s);
  l.titleBarHeight = scaled(48, s);
  l.borderWidth = scaled(1, s);
  // The limits 420 and 560 are for the card; at scale 1 with 24 of padding on each side the text
  // gets 372 to 512.
  const int minContent = scaled(420, s) - 2 * p;
  const int maxContent = scaled(560, s) - 2 * p;
  const int buttonHeight = scaled(40, s);
  const int gap = scaled(12, s);
  const int messageToButtons = scaled(28, s);

  // Content width: the message on one line, kept within the bounds.
  int content = measure.width(message, l.messageFontSize);
  content = std::max(content, minContent);
  content = std::min(content, maxContent);
  int width = content + 2 * p;

  int messageHeight = std::max(measure.height(message, l.messageFontSize, content), scaled(20, s));
  // The full height is kept before the cut below, since messageScrolls() compares the two.
  l.messageContentHeight = messageHeight;
  if (screenHeight > 0) {
    // What is left for the message once the window's fixed parts are on screen.
    const int fixed = 14 + l.titleBarHeight + p + messageToButtons + buttonHeight + p;
    // At scale 1 the fixed parts take 178, so a screen height of 768 leaves 590. On a tiny screen
    // 20 remain for the message.
    const int room = std::max(screenHeight - fixed, scaled(20, s));
    messageHeight = std::min(messageHeight, room);
  }

  // Buttons: the text plus padding, at least the minimum, and at most half the widest
  // content less the gap so that both stay on the card.
  const int buttonCap = (maxContent - gap) / 2;
  auto buttonWidth = [&](const QString& text) {
    // At scale 1 a text 30 wide needs 94 and gets the minimum of 96; a very long one stops at the
    // cap of 250.
    const int natural = std::max(measure.width(text, l.buttonFontSize) + 2 * scaled(32, s), scaled(96, s));
    return std::min(natural, buttonCap);
  };
  const int confirmWidth = buttonWidth(confirmText);
  const int cancelWidth = buttonWidth(cancelText);

  // Two capped buttons need 250 + 250 + 12 + 48 = 560, exactly the widest card.
  width = std::min(std::max(width, confirmWidth + cancelWidth + gap + 2 * p), scaled(560, s));
  l.width = width;

  QRect messageRect = fromEdges(p, l.titleBarHeight + p, width - p, l.titleBarHeight + p + messageHeight);
  // bottom() is the last row of the message, so 1 is added to reach the edge below it.
  const int top = messageRect.bottom() + 1 + messageToButtons;
  const int bottom = top + buttonHeight;
  l.height = bottom + p;
  // Placed from the right: cancel ends at the padding, and confirm ends one gap before it.
  QRect cancel = fromEdges(width - p - cancelWidth, top, width - p, bottom);
  QRect confirm = fromEdges(cancel.left() - gap - confirmWidth, top, cancel.left() - gap, bottom);
  const int closeSize = scaled(32, s);
  const int closeTop = (l.titleBarHeight - closeSize) / 2;
  QRect close = fromEdges(width - closeSize - scaled(16, s), closeTop, width - scaled(16, s), closeTop + closeSize);
  const int iconSize = scaled(24, s);
  const int iconTop = (l.titleBarHeight - iconSize) / 2;
  QRect icon = fromEdges(scaled(16, s), iconTop, scaled(16, s) + iconSize, iconTop + iconSize);
  QRect title = fromEdges(scaled(48, s), 0, close.left() - scaled(8, s), l.titleBarHeight);

  const QPoint shift(7, 7);
  l.card = QRect(7, 7, width, l.height);
  l.message = messageRect.translated(shift);
  l.confirm = confirm.translated(shift);
  l.cancel = cancel.translated(shift);
  l.close = close.translated(shift);
  l.icon = icon.translated(shift);
  l.title = title.translated(shift);
  return l;
}

}  // namespace runner
