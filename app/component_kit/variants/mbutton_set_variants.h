#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The button set's typed variant.
class MButtonSetVariantConfig final : public TypedVariantConfig<MButtonSetVariantConfig> {};

namespace mbutton_set {

// The generated button-set variants (variants/data/mbutton_set_variants.json), in order:
// "primary-fill" (the default), "primary-fill-h36", "secondary-outline",
// "secondary-outline-h36", "text-muted", "text-fill", "pair-fill", "pair-end",
// "primary-end".
const VariantTable& tolmVariants();

// The shared variant of that name, or "primary-fill" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mbutton_set
}  // namespace tolm
