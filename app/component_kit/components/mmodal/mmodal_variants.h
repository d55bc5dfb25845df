#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The modal's typed variant.
class MModalVariantConfig final : public TypedVariantConfig<MModalVariantConfig> {};

namespace mmodal {

// The generated modal variants (data/mmodal_variants.json): "large-modal" (the
// default) and "icon-modal".
const VariantTable& tolmVariants();

// The shared variant of that name, or "large-modal" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mmodal
}  // namespace tolm
