#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

class MInputVariantConfig final : public TypedVariantConfig<MInputVariantConfig> {};

namespace minput {

// The generated variants (data/minput_variants.json): "default-input" (the default), "inverse-input", "outlined-input".
const VariantTable& tolmVariants();

// The shared variant of that name, or "default-input" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace minput
}  // namespace tolm
