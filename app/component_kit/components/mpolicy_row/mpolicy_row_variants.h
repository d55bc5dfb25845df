#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The policy row's typed variant.
class MPolicyRowVariantConfig final : public TypedVariantConfig<MPolicyRowVariantConfig> {};

namespace mpolicy_row {

// The generated policy-row variants (data/mpolicy_row_variants.json): "default-policy-row".
const VariantTable& tolmVariants();

// "default-policy-row" for every name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mpolicy_row
}  // namespace tolm
