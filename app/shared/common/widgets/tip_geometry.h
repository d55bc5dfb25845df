// Where a hover tip goes: its left edge and width, above or below the text, and how
// far its arrow is shifted. Pure arithmetic in window coordinates, so the edge cases
// (window edges, tips narrower than the arrow) are checked without widgets.
#pragma once

#include <QRectF>

namespace common {

inline constexpr double kTipArrowWidth = 14;
inline constexpr double kTipArrowHeight = 8;
inline constexpr double kTipArrowMinMargin = 8;
inline constexpr double kTipGap = 2;            // between the text and the tip
inline constexpr double kTipPaddingX = 16;      // inside the bubble, left and right
inline constexpr double kTipPaddingY = 12;      // inside the bubble, top and bottom
inline constexpr double kTipRadius = 6;
inline constexpr int kTipMaxLines = 5;

// The tip's left edge: `left` kept inside [0, max(0, min(W - w, W))].
double tipLeftEdge(double left, double tipWidth, double windowWidth);

// How far right of the tip's left edge the arrow box starts so that it points at
// `pointX`: kept inside [8, U] with U = (w - 22) kept inside [8, w]. A tip narrower
// than 8 has no such room; its arrow is centred on it instead.
double tipArrowOffset(double pointX, double tipLeft, double tipWidth);

struct TipPlacement {
  QRectF rect;             // the whole tip, arrow included
  double arrowOffset = 0;
  bool above = false;      // above the text, arrow pointing down
};

// The middle-shortened text's tip: as wide as the shown text, always below it.
// `tipHeight` is the bubble's and the arrow's height together.
TipPlacement placeTipUnderText(const QRectF& text, double windowWidth, double tipHeight);

struct TipSpace {
  double windowWidth = 0;
  double windowHeight = 0;
  double topInset = 0;     // safe-area insets of the window
  double bottomInset = 0;
};

// The end-shortened text's tip: as wide as `anchor` (the enclosing card, or the
// text itself), below the text unless it does not fit there and there is more room
// above; the arrow points at the text's centre.
TipPlacement placeTipForText(const QRectF& text, const QRectF& anchor, const TipSpace& space, double tipHeight);

// Width the tip's text is laid out at: w - 32 kept inside [0, w].
double tipTextWidth(double tipWidth);

}  // namespace common
