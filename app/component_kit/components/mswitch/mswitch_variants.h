#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

class MSwitchVariantConfig final : public TypedVariantConfig<MSwitchVariantConfig> {};

namespace mswitch {

// The generated variants (data/mswitch_variants.json): "default-switch" only.
const VariantTable& tolmVariants();

// The shared variant of that name, or "default-switch" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mswitch
}  // namespace tolm
