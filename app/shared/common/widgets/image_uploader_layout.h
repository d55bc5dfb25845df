// The uploader's grid: tiles flow in rows in list order, the add tile last; the gap
// between tiles lets `columns` tiles fill a row edge to edge.
#pragma once

#include <optional>
#include <vector>

#include <QPoint>

namespace common {

inline constexpr double kUnboundedTileGap = 8;  // spacing s

// (available - columns * tile) / (columns - 1), never below 0; 8 when unbounded.
double uploaderTileGap(std::optional<double> available, int columns, double tileSize);

// Top-left corners of `count` tiles wrapped at `available` (a row always takes at
// least one tile).
std::vector<QPoint> uploaderTilePositions(int count, double available, double tileSize, double gap,
                                          double runSpacing);

// Whether the add tile is shown for a list of `items` entries.
inline bool uploaderShowsAddTile(int items, int maximumCount) { return items < maximumCount; }

}  // namespace common
