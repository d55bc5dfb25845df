/*
 * Turns entry heights and an optional card limit into whole-pixel menu heights, and picks the
 * list's first scroll offset. selectorMenuHeight starts from selectorMenuDesiredHeight and shrinks
 * the result to what the limit leaves under the header. The functions keep no state, so they can
 * be called in any order.
 */
#include "app/shared/modules/connection/screen/selector_card_metrics.h"

#include <algorithm>
#include <cmath>

namespace connection {

double calculateMenuMaxContentHeight(const std::vector<MenuHeightEntry>& entries, int visibleRows) {
  double total = 0;
  int counted = 0;
  for (const auto& entry : entries) {
    // Half of the next counted row shows that the list goes on: five 36-high rows plus 18 give
    // 198.
    if (entry.countsAsItem && counted >= visibleRows) return total + entry.height / 2;
    total += entry.height;
    if (entry.countsAsItem) ++counted;
  }
  return total;
}

int selectorMenuDesiredHeight(const SelectorMenuSizing& sizing) {
  const double desired =
      std::clamp(sizing.contentHeight + kSelectorMenuChrome, kSelectorMenuChrome,
                 std::max(kSelectorMenuChrome, sizing.maxContentHeight + kSelectorMenuChrome));
  return static_cast<int>(std::ceil(desired));
}

int selectorMenuHeight(const SelectorMenuSizing& sizing, std::optional<double> limit) {
  const int desired = selectorMenuDesiredHeight(sizing);
  const double available = limit ? std::max(0.0, *limit - kSelectorHeaderHeight) : desired;
  int height = static_cast<int>(std::floor(std::clamp<double>(desired, 0, available)));
  // When space is short, snap down to the last stop that fits: a limit of 200 leaves 145, stops
  // 90, 126 and 162 become 107, 143 and 179, so 143 wins. If none fits, the clamped height stays.
  if (desired > available && !sizing.stops.empty()) {
    std::optional<int> tallest;
    for (double stop : sizing.stops) {
      const int candidate = static_cast<int>(std::ceil(stop + kSelectorMenuChrome));
      if (candidate <= available) tallest = candidate;
    }
    if (tallest) height = *tallest;
  }
  return height;
}

double initialMenuOffset(std::optional<SelectedSpan> selected, double viewport, double contentHeight) {
  if (!selected || selected->offset + selected->height <= viewport) return 0;
  const double centred = selected->offset + selected->height / 2 - viewport / 2;
  // The clamp stops centring from scrolling past either end of the content.
  return std::clamp(centred, 0.0, std::max(contentHeight - viewport, 0.0));
}

}  // namespace connection
