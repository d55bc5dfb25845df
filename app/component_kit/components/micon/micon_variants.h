#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The icon's typed variant.
class MIconVariantConfig final : public TypedVariantConfig<MIconVariantConfig> {};

namespace micon {

// The generated icon variants (data/micon_variants.json): only "default".
const VariantTable& tolmVariants();

// "default" for every name.
const VariantConfig& getTolmVariant(std::string_view name = "default");

// The fixed variant that other components give the icons they embed (modal title
// icon, spinner icon, input's show/hide toggle, menu option icons): the default
// look with one empty Item; the tint comes from `fill`.
const VariantConfig& embeddedIconVariant();

}  // namespace micon
}  // namespace tolm
