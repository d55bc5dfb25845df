// Heights of a selector card's in-place menu and where its list starts scrolled.
#pragma once

#include <optional>
#include <vector>

namespace connection {

inline constexpr double kSelectorHeaderHeight = 55;
// A 0.5-high divider with 8 above and below the list.
inline constexpr double kSelectorMenuChrome = 16.5;
inline constexpr double kSelectorDefaultItemHeight = 36;
inline constexpr double kSelectorDefaultMaxContent = 198;

// One entry of a menu: rows count towards the visible rows, group headers do not.
struct MenuHeightEntry {
  bool countsAsItem = true;
  double height = 0;
};

// The content height that shows `visibleRows` counted rows and half of the next.
double calculateMenuMaxContentHeight(const std::vector<MenuHeightEntry>& entries, int visibleRows);

struct SelectorMenuSizing {
  double contentHeight = 0;                  // C
  double maxContentHeight = kSelectorDefaultMaxContent;  // M
  std::vector<double> stops;                 // smallest first
};

// The desired menu height D: C plus the chrome, within chrome..M plus chrome, rounded up.
int selectorMenuDesiredHeight(const SelectorMenuSizing& sizing);
// The menu height H for a card whose height limit is `limit` (none: unbounded).
int selectorMenuHeight(const SelectorMenuSizing& sizing, std::optional<double> limit);

struct SelectedSpan {
  double offset = 0;
  double height = 0;
  bool operator==(const SelectedSpan&) const = default;
};

// Where a list of `contentHeight` shown in a viewport of `viewport` starts: at the
// top when the selected row already ends inside, else with it centred.
double initialMenuOffset(std::optional<SelectedSpan> selected, double viewport, double contentHeight);

}  // namespace connection
