#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

class MTabsVariantConfig final : public TypedVariantConfig<MTabsVariantConfig> {};

namespace mtabs {

// The generated variants (data/mtabs_variants.json): "default-tabs" only.
const VariantTable& tolmVariants();

// The shared variant of that name, or "default-tabs" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mtabs
}  // namespace tolm
