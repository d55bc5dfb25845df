#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The default loading indicator of a state view: a spinner `size` square in
// `variant` (none: brand arc, 3 wide, one turn a second), showing `icon` when not empty.
QWidget* createStateViewSpinner(const std::optional<VariantConfig>& variant, double size, const std::string& icon,
                                const Json& theme, QWidget* parent);

}  // namespace tolm
