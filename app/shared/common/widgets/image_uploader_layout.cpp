/*
 * Works out the gap that spreads tiles over a row and the corner of each tile, in plain numbers
 * without touching a widget.
 */
#include "app/shared/common/widgets/image_uploader_layout.h"

#include <algorithm>
#include <cmath>

namespace common {

double uploaderTileGap(std::optional<double> available, int columns, double tileSize) {
  if (!available || !std::isfinite(*available)) return kUnboundedTileGap;
  if (columns <= 1) return 0;
  // Three tiles of 80 in 300 leave 60 for two gaps, so 30 each.
  return std::max(0.0, (*available - columns * tileSize) / (columns - 1));
}

std::vector<QPoint> uploaderTilePositions(int count, double available, double tileSize, double gap,
                                          double runSpacing) {
  std::vector<QPoint> positions;
  double x = 0;
  double y = 0;
  bool rowEmpty = true;
  for (int i = 0; i < count; ++i) {
    // The small tolerance keeps rounding in a computed gap from pushing the last tile of an
    // exactly full row onto the next.
    if (!rowEmpty && x + tileSize > available + 1e-6) {
      x = 0;
      y += tileSize + runSpacing;
      rowEmpty = true;
    }
    positions.emplace_back(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    x += tileSize + gap;
    rowEmpty = false;
  }
  return positions;
}

}  // namespace common
