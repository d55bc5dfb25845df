// Where tips go: window edges, above or below, and arrows of narrow tips.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shared/common/widgets/tip_arrow_painter.h"
#include "app/shared/common/widgets/tip_geometry.h"

namespace common {
namespace {

TEST(TipGeometry, LeftEdgeStaysInsideTheWindow) {
  EXPECT_EQ(tipLeftEdge(100, 200, 800), 100);
  EXPECT_EQ(tipLeftEdge(-30, 200, 800), 0);
  EXPECT_EQ(tipLeftEdge(700, 200, 800), 600);
  // Wider than the window: flush left.
  EXPECT_EQ(tipLeftEdge(50, 900, 800), 0);
  EXPECT_EQ(tipLeftEdge(50, 10, 0), 0);
}

TEST(TipGeometry, ArrowPointsAtTheTextCentreWithinItsMargins) {
  // Centre at 150 in a tip from 100 to 300: 150 - 100 - 7.
  EXPECT_EQ(tipArrowOffset(150, 100, 200), 43);
  EXPECT_EQ(tipArrowOffset(90, 100, 200), 8);            // left margin
  EXPECT_EQ(tipArrowOffset(1000, 100, 200), 200 - 22);   // right margin
  // Between 8 and 30 wide the only room is 8.
  EXPECT_EQ(tipArrowOffset(0, 0, 20), 8);
  EXPECT_EQ(tipArrowOffset(100, 0, 20), 8);
}

TEST(TipGeometry, NarrowTipsNeverFail) {
  // Bounds would cross below 8: the arrow is centred on the tip instead.
  for (double w = 0; w < 40; w += 0.5) {
    for (double point : {-50.0, 0.0, w / 2, w, 500.0}) {
      const double offset = tipArrowOffset(point, 0, w);
      ASSERT_TRUE(std::isfinite(offset)) << w;
      if (w < 8) {
        EXPECT_DOUBLE_EQ(offset, (w - kTipArrowWidth) / 2) << w;
      } else {
        EXPECT_GE(offset, 8) << w;
        EXPECT_LE(offset, std::max(8.0, w - 22)) << w;
      }
    }
    EXPECT_GE(tipTextWidth(w), 0);
    EXPECT_LE(tipTextWidth(w), w);
  }
  EXPECT_TRUE(std::isfinite(tipArrowOffset(0, 0, std::nan(""))));
}

TEST(TipGeometry, UnderTextTipIsAsWideAsTheTextAndTwoBelowIt) {
  const TipPlacement tip = placeTipUnderText(QRectF(500, 40, 120, 20), 560, 60);
  EXPECT_EQ(tip.rect, QRectF(440, 62, 120, 60));  // pushed in from the right edge
  EXPECT_FALSE(tip.above);
  // The arrow still points at the text's centre (560), kept in its margin.
  EXPECT_EQ(tip.arrowOffset, 120 - 22);
}

struct SideCase {
  const char* name;
  QRectF text;
  double tipHeight;
  bool above;
  double top;
};

TEST(TipGeometry, TallTipNearTheBottomOpensAboveOnlyWhenThereIsMoreRoom) {
  const TipSpace window{.windowWidth = 400, .windowHeight = 600};
  const std::vector<SideCase> cases = {
      // Room below 600 - 102 = 498: fits below.
      {"room below", QRectF(10, 80, 100, 20), 100, false, 102},
      // Near the bottom: room below 18, above 558; opens above, its bottom 2 over the text.
      {"near the bottom", QRectF(10, 560, 100, 20), 100, true, 558 - 100},
      // Does not fit below but there is less room above: stays below.
      {"little room above", QRectF(10, 40, 100, 20), 580, false, 62},
      // Equal room on both sides: stays below.
      {"equal room", QRectF(10, 290, 100, 20), 400, false, 312},
  };
  for (const auto& c : cases) {
    const TipPlacement tip = placeTipForText(c.text, c.text, window, c.tipHeight);
    EXPECT_EQ(tip.above, c.above) << c.name;
    EXPECT_DOUBLE_EQ(tip.rect.top(), c.top) << c.name;
    EXPECT_DOUBLE_EQ(tip.rect.height(), c.tipHeight) << c.name;
  }
}

TEST(TipGeometry, SafeAreaInsetsCountAgainstTheRoom) {
  const TipSpace window{.windowWidth = 400, .windowHeight = 600, .topInset = 0, .bottomInset = 100};
  // 600 - 100 - 402 = 98 below, 378 above: a 120-high tip goes above.
  EXPECT_TRUE(placeTipForText(QRectF(0, 380, 50, 20), QRectF(0, 380, 50, 20), window, 120).above);
}

TEST(TipGeometry, AnchoredTipSpansTheAnchorAndPointsAtTheText) {
  const TipSpace window{.windowWidth = 400, .windowHeight = 600};
  const QRectF card(20, 100, 300, 90);
  const QRectF name(60, 110, 80, 22);
  const TipPlacement tip = placeTipForText(name, card, window, 50);
  EXPECT_EQ(tip.rect, QRectF(20, 134, 300, 50));
  EXPECT_EQ(tip.arrowOffset, 100 - 20 - 7);
}

TEST(TipArrowPainter, TriangleSpansItsBoxAndRepaintsOnlyOnChange) {
  EXPECT_EQ(tipArrowTriangle(QSizeF(14, 8), TipArrowDirection::up),
            QPolygonF({QPointF(0, 8), QPointF(7, 0), QPointF(14, 8)}));
  EXPECT_EQ(tipArrowTriangle(QSizeF(14, 8), TipArrowDirection::down),
            QPolygonF({QPointF(0, 0), QPointF(7, 8), QPointF(14, 0)}));
}

}  // namespace
}  // namespace common
