// The confirm dialog's layout at s = 1 and s = 1.5, with text measured by a fixed
// rule (a character is half the font size wide, a line 1.5 times its size high).
#include <gtest/gtest.h>

#include <cmath>

#include "runner/confirm_dialog/confirm_layout.h"

namespace {

runner::ConfirmTextMeasure fixedMeasure() {
  runner::ConfirmTextMeasure m;
  m.width = [](const QString& text, int px) { return static_cast<int>(text.size()) * px / 2; };
  m.height = [](const QString& text, int px, int wrap) {
    const int width = static_cast<int>(text.size()) * px / 2;
    const int lines = std::max(1, (width + wrap - 1) / wrap);
    return lines * px * 3 / 2;
  };
  return m;
}

TEST(ConfirmLayout, ScaledRoundsHalvesAwayFromZero) {
  struct R {
    double k, s;
    int expected;
  };
  const R cases[] = {{1, 1.5, 2}, {7, 1.5, 11}, {24, 1.5, 36}, {16, 1.25, 20}, {14, 1.25, 18}, {-2.5, 1, -3}, {3, 0.5, 2}};
  for (const R& r : cases) EXPECT_EQ(runner::scaled(r.k, r.s), r.expected) << r.k << " x " << r.s;
}

struct Row {
  const char* name;
  QString message, confirm, cancel;
  double s;
  int screenHeight;
  int width, height;            // the card
  QRect messageRect, confirmRect, cancelRect, closeRect;
  bool scrolls;
};

TEST(ConfirmLayout, Table) {
  const QString longLine(200, QLatin1Char('m'));
  const QString longLabel(100, QLatin1Char('x'));
  const QString huge(20000, QLatin1Char('w'));
  const Row rows[] = {
      // A short message with the default texts: the narrowest card, 420 wide.
      {"short, s=1", "Hi", "OK", "Cancel", 1.0, 0, 420, 188,
       QRect(31, 79, 372, 24), QRect(189, 131, 96, 40), QRect(297, 131, 106, 40), QRect(379, 15, 32, 32), false},
      // At s = 1.5: P 36, title bar 72, card at least 630.
      {"short, s=1.5", "Hi", "OK", "Cancel", 1.5, 0, 630, 282,
       QRect(43, 115, 558, 36), QRect(280, 193, 144, 60), QRect(442, 193, 159, 60), QRect(565, 19, 48, 48), false},
      // One long line: the card stops at 560 and the text wraps (1600 px in 512: 4 lines).
      {"long line, s=1", longLine, "OK", "Cancel", 1.0, 0, 560, 260,
       QRect(31, 79, 512, 96), QRect(329, 203, 96, 40), QRect(437, 203, 106, 40), QRect(519, 15, 32, 32), false},
      {"long line, s=1.5", longLine, "OK", "Cancel", 1.5, 0, 840, 390,
       QRect(43, 115, 768, 144), QRect(490, 301, 144, 60), QRect(652, 301, 159, 60), QRect(775, 19, 48, 48), false},
      // Long labels: each button at most (512 - 12) / 2 = 250, both on the card.
      {"long labels, s=1", "Hi", longLabel, longLabel, 1.0, 0, 560, 188,
       QRect(31, 79, 512, 24), QRect(31, 131, 250, 40), QRect(293, 131, 250, 40), QRect(519, 15, 32, 32), false},
      {"long labels, s=1.5", "Hi", longLabel, longLabel, 1.5, 0, 840, 282,
       QRect(43, 115, 768, 36), QRect(43, 193, 375, 60), QRect(436, 193, 375, 60), QRect(775, 19, 48, 48), false},
      // 20,000 characters on an 800-pixel screen: the message takes what is left.
      {"huge message, s=1", huge, "OK", "Cancel", 1.0, 800, 560, 786,
       QRect(31, 79, 512, 622), QRect(329, 729, 96, 40), QRect(437, 729, 106, 40), QRect(519, 15, 32, 32), true},
      {"huge message, s=1.5", huge, "OK", "Cancel", 1.5, 1200, 840, 1186,
       QRect(43, 115, 768, 940), QRect(490, 1097, 144, 60), QRect(652, 1097, 159, 60), QRect(775, 19, 48, 48), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const runner::ConfirmLayout l = runner::layoutConfirm(r.message, r.confirm, r.cancel, r.s, fixedMeasure(), r.screenHeight);
    EXPECT_EQ(l.width, r.width);
    EXPECT_EQ(l.height, r.height);
    EXPECT_EQ(l.card, QRect(7, 7, r.width, r.height));
    EXPECT_EQ(l.message, r.messageRect);
    EXPECT_EQ(l.confirm, r.confirmRect);
    EXPECT_EQ(l.cancel, r.cancelRect);
    EXPECT_EQ(l.close, r.closeRect);
    EXPECT_EQ(l.messageScrolls(), r.scrolls);
    // Everything stays on the card, and a cut window fits the screen.
    for (const QRect& part : {l.message, l.confirm, l.cancel, l.close}) EXPECT_TRUE(l.card.contains(part));
    EXPECT_GE(l.confirm.left(), l.card.left() + l.padding);
    if (r.screenHeight > 0) EXPECT_LE(l.windowHeight(), r.screenHeight);
  }
}

TEST(ConfirmLayout, SizesOfTheTitleBarParts) {
  for (double s : {1.0, 1.5}) {
    const runner::ConfirmLayout l = runner::layoutConfirm("Hi", "OK", "Cancel", s, fixedMeasure());
    EXPECT_EQ(l.padding, runner::scaled(24, s));
    EXPECT_EQ(l.messageFontSize, runner::scaled(16, s));
    EXPECT_EQ(l.buttonFontSize, runner::scaled(14, s));
    EXPECT_EQ(l.titleBarHeight, runner::scaled(48, s));
    EXPECT_EQ(l.icon, QRect(7 + runner::scaled(16, s), 7 + (runner::scaled(48, s) - runner::scaled(24, s)) / 2,
                            runner::scaled(24, s), runner::scaled(24, s)));
    EXPECT_EQ(l.windowWidth(), l.width + 14);
    EXPECT_EQ(l.windowHeight(), l.height + 14);
  }
}

}  // namespace
