// The host text's layout and the tip's place, with a fixed measuring function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/shared/modules/more_settings/centered_left_wrapped_text.h"
#include "app/shared/modules/more_settings/manager_address_tip.h"

namespace app {
namespace {

// Every character is 10 wide.
const MeasureLineWidth tenPerChar = [](const QString& text) { return 10.0 * static_cast<double>(text.size()); };

TEST(CenteredLeftWrappedText, OneLineWhenTheTextPlusEightFitsOrTheWidthIsUnbounded) {
  const struct {
    double width;
    bool single;
  } cases[] = {{108, true},  {107.9, false}, {0, true}, {-5, true}, {std::numeric_limits<double>::infinity(), true},
               {std::nan(""), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(canRenderSingleLine(QStringLiteral("0123456789"), c.width, tenPerChar), c.single);
  }
}

TEST(CenteredLeftWrappedText, SplitsOnlyInFrontOfDots) {
  const struct {
    QString text;
    double limit;
    QStringList lines;
  } cases[] = {
      {"alpha.beta.gamma.delta", 120, {"alpha.beta", ".gamma.delta"}},
      {"alpha.beta.gamma.delta", 110, {"alpha.beta", ".gamma", ".delta"}},
      {"alpha.beta.gamma.delta", 60, {"alpha", ".beta", ".gamma", ".delta"}},
      {"alpha.beta.gamma.delta", 1000, {"alpha.beta.gamma.delta"}},
      // A label wider than the limit stays whole on its own line.
      {"a.verylonglabel.b", 50, {"a", ".verylonglabel", ".b"}},
      // Empty pieces count.
      {"a..b", 10, {"a", ".", ".b"}},
      {"a..b", 20, {"a.", ".b"}},
      {"nodots", 10, {"nodots"}},
      {"alpha.beta", 0, {"alpha.beta"}},
      {"alpha.beta", -3, {"alpha.beta"}},
      {"", 50, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.text + " @ " + QString::number(c.limit)).toStdString());
    EXPECT_EQ(splitByDot(c.text, c.limit, tenPerChar), c.lines);
  }
}

TEST(CenteredLeftWrappedText, TheWrappedBlockIsItsWidestLinePlusTwelveWithinTheWidth) {
  const CenteredLeftWrappedTextLayout wrapped = resolveWrappedTextLayout("alpha.beta.gamma.delta", 133, tenPerChar);
  EXPECT_EQ(wrapped.lines, QStringList({"alpha.beta", ".gamma.delta"}));
  EXPECT_EQ(wrapped.width, 132);
  // A label wider than the room: the block takes the whole width, raised to a whole number.
  const CenteredLeftWrappedTextLayout wide = resolveWrappedTextLayout("a.verylonglabel", 60.5, tenPerChar);
  EXPECT_EQ(wide.lines, QStringList({"a", ".verylonglabel"}));
  EXPECT_EQ(wide.width, 61);
  const CenteredLeftWrappedTextLayout unbounded = resolveWrappedTextLayout("a.b", 0, tenPerChar);
  EXPECT_EQ(unbounded.lines, QStringList({"a.b"}));
  EXPECT_EQ(unbounded.width, 0);
}

TEST(ManagerAddressTipPlacement, StaysInTheWindowAndPointsAtTheDetailsText) {
  const struct {
    const char* name;
    QRectF row, label, action;
    double windowWidth;
    double left, top, width, arrow;
  } cases[] = {
      // The arrow's centre under the middle of "Details": 600 + 30 - 7 - 16 = 607.
      {"inside", {16, 100, 688, 52}, {32, 116, 60, 20}, {600, 116, 60, 20}, 720, 16, 138, 688, 607},
      // The row runs past the right edge: the tip moves left, the arrow keeps pointing.
      {"right edge", {300, 100, 500, 52}, {316, 116, 60, 20}, {700, 116, 60, 20}, 720, 220, 138, 500, 478},
      // Wider than the window: kept at 0; the arrow no closer than 8 to the far end.
      {"wider than window", {10, 0, 800, 52}, {26, 16, 60, 20}, {790, 16, 60, 20}, 720, 0, 38, 800, 778},
      // Narrower than 30: the arrow's range is crossed, it stays at 8.
      {"narrow row", {100, 0, 24, 52}, {100, 16, 10, 20}, {110, 16, 14, 20}, 720, 100, 38, 24, 8},
      {"arrow at the start", {0, 0, 300, 52}, {0, 16, 60, 20}, {0, 16, 4, 20}, 720, 0, 38, 300, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ManagerAddressTipPlacement placed = placeManagerAddressTip(c.row, c.label, c.action, c.windowWidth);
    EXPECT_DOUBLE_EQ(placed.left, c.left);
    EXPECT_DOUBLE_EQ(placed.top, c.top);
    EXPECT_DOUBLE_EQ(placed.width, c.width);
    EXPECT_DOUBLE_EQ(placed.arrowInset, c.arrow);
  }
}

}  // namespace
}  // namespace app
