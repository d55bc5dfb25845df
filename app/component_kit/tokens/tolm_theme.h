#pragma once

#include "app/component_kit/core/json.h"

namespace tolm {

// The Tolm design token tree (colours, opacities, font sizes, line heights, weights,
// spacing, border widths and styles, radii, shadows, stacking levels and the
// colour-derivation rules). Built from the generated data file tokens/data/tolm_theme.json
// on first use and shared, unchanged, for the whole run; components take it as
// their theme. A token path is the keys from the root joined with ".", for example
// "color.semantic.type_bg.brand".
const Json& tolmTheme();

}  // namespace tolm
