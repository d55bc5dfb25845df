// Texts with tips: middle and end shortening in English, Chinese and with emoji,
// tips below and above the text, at the window edges and in a narrow window.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QEnterEvent>

#include "app/shared/common/widgets/ellipsis_tip_text.h"
#include "app/shared/common/widgets/truncated_text_with_tip.h"

using common::EllipsisTipText;
using common::TipTextStyle;
using common::TruncatedTextWithTip;

namespace {

// The font size is in pixels, not points, so it does not vary with the screen's resolution. The
// line height of 20 equals the height of every text box below.
TipTextStyle style() {
  QFont font;
  font.setPixelSize(14);
  return {.font = font, .color = QColor("#303133"), .lineHeight = 20};
}

// It has no spaces, so a tip that wraps it cannot rely on breaks between words.
const QString kEmail = "zhang.wei.engineering.department@example-company.com";
const QString kChinese = "张伟在上海办公室的工程工作站电脑设备名称很长很长";
// Here one visible character can be several code points: people joined by U+200D, flags made of
// two regional indicators, and letters with combining marks. A cut inside one of them would show
// as a broken or different character.
const QString kEmoji = QString::fromUtf8("Team 👨\u200D👩\u200D👧 family devices 🇨🇳🇯🇵 shared with everyone é́ done");

// Sends the enter event straight to the widget, so no real mouse is needed. sendEvent delivers it
// before returning, which is why the event can live on the stack.
void hover(QWidget* widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(widget, &enter);
}

// A text of `width` at `at` in a window of `size`, hovered when `hovered`.
template <typename Text>
QLabel* shot(Text* text, QRect at, QSize size, bool hovered) {
  // The text becomes a child of the window, so snapshot deletes it as well. There is no layout, so
  // the geometry stays exactly as given, even at the window's edges.
  auto* window = new QWidget;
  text->setParent(window);
  text->setGeometry(at);
  // The hover waits until the window is shown, and snapshot settles events once more after it,
  // before the grab.
  return sheet::snapshot(window, size, [text, hovered] {
    if (hovered) hover(text);
  });
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "tip_texts", [](sheet::Sheet& page) {
    // Fits a 280 by 20 box with 10 free at the sides and 12 above and below (12 + 20 + 12 = 44).
    const QSize small(300, 44);
    page.addRow("middle (right-aligned)",
                {{"fits", shot(new EllipsisTipText("Zhang Wei", style()), {10, 12, 280, 20}, small, false)},
                 {"e-mail", shot(new EllipsisTipText(kEmail, style()), {10, 12, 200, 20}, small, false)},
                 {"Chinese", shot(new EllipsisTipText(kChinese, style()), {10, 12, 200, 20}, small, false)},
                 {"emoji and marks", shot(new EllipsisTipText(kEmoji, style()), {10, 12, 200, 20}, small, false)},
                 {"width 10", shot(new EllipsisTipText(kEmail, style()), {10, 12, 10, 20}, small, false)}});
    page.addRow("end (left-aligned)",
                {{"fits", shot(new TruncatedTextWithTip("Office laptop", style()), {10, 12, 280, 20}, small, false)},
                 {"e-mail", shot(new TruncatedTextWithTip(kEmail, style()), {10, 12, 200, 20}, small, false)},
                 {"Chinese", shot(new TruncatedTextWithTip(kChinese, style()), {10, 12, 200, 20}, small, false)},
                 {"emoji and marks",
                  shot(new TruncatedTextWithTip(kEmoji, style()), {10, 12, 200, 20}, small, false)},
                 {"display text",
                  shot(new TruncatedTextWithTip(kEmail, style(), {.displayText = "zhang.wei@…"}), {10, 12, 200, 20},
                       small, false)}});
    // Tips are drawn inside the window, so the window needs spare height or they would be cut off
    // in the picture.
    const QSize room(320, 200);
    // The last text ends at 180 in a window 200 high, which leaves 20 below and 160 above;
    // repeating the address makes its tip too tall for the space below.
    page.addRow("tips",
                {{"middle: below", shot(new EllipsisTipText(kEmail, style()), {100, 20, 200, 20}, room, true)},
                 {"middle, Chinese: below",
                  shot(new EllipsisTipText(kChinese, style()), {100, 20, 200, 20}, room, true)},
                 {"end: below", shot(new TruncatedTextWithTip(kEmail, style()), {20, 20, 200, 20}, room, true)},
                 {"end near the bottom: above",
                  shot(new TruncatedTextWithTip(kEmail.repeated(3), style()), {20, 160, 200, 20}, room, true)}});
    // The first box ends exactly at the window's right edge (220 + 100 = 320) and the second
    // starts at 0. The last one is only 6 wide, less than the 8 from which the tip geometry test
    // expects the arrow to keep its margin.
    page.addRow("edges",
                {{"right edge", shot(new EllipsisTipText(kEmail, style(), Qt::AlignLeft), {220, 20, 100, 20}, room,
                                     true)},
                 {"left edge", shot(new TruncatedTextWithTip(kEmail, style()), {0, 20, 90, 20}, room, true)},
                 {"five lines at most",
                  shot(new TruncatedTextWithTip(kEmail.repeated(8), style()), {20, 20, 200, 20}, room, true)},
                 {"narrow window 60", shot(new TruncatedTextWithTip(kEmail, style()), {4, 20, 40, 20}, {60, 200},
                                           true)},
                 {"tip 6 wide", shot(new EllipsisTipText(kEmail, style()), {20, 20, 6, 20}, {60, 200}, true)}});
  });
}
