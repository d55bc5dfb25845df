#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

class MCodeInputVariantConfig final : public TypedVariantConfig<MCodeInputVariantConfig> {};

namespace mcode_input {

// The generated variants (data/mcode_input_variants.json): "code-input" (the default), "code-input-inverse".
const VariantTable& tolmVariants();

// The shared variant of that name, or "code-input" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mcode_input
}  // namespace tolm
