#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The state view's typed variant.
class MStateViewVariantConfig final : public TypedVariantConfig<MStateViewVariantConfig> {};

namespace mstate_view {

// The generated state-view variants (data/mstate_view_variants.json): "default-state-view".
const VariantTable& tolmVariants();

// "default-state-view" for every name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mstate_view
}  // namespace tolm
