#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The width that breakpoints are measured against.
enum class ResponsiveBreakpointBasis { container, viewport };

// The ids of the breakpoints active at `width`, in list order: each breakpoint with a
// non-empty id whose "minWidth" (a number or numeric text) is at most `width`.
std::vector<std::string> activeBreakpointIds(const VariantConfig& config, double width);

// The variant with the overlays of every active breakpoint written over its layout,
// appearance, itemDefaults and items (a later breakpoint wins; "" and null never
// clear a value). The width is the container width, or the viewport width when the
// basis is `viewport` and one is given. Without breakpoints, overrides, active ids or
// a finite width, `config` itself comes back (sharesStorageWith holds).
VariantConfig resolveResponsiveVariantConfig(
    const VariantConfig& config, std::optional<double> viewportWidth, double containerWidth,
    ResponsiveBreakpointBasis basis = ResponsiveBreakpointBasis::container);

}  // namespace tolm
