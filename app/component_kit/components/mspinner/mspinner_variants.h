#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The spinner's typed variant.
class MSpinnerVariantConfig final : public TypedVariantConfig<MSpinnerVariantConfig> {};

namespace mspinner {

// The generated spinner variants (data/mspinner_variants.json): "default-spinner" (the
// default) and "compact-spinner".
const VariantTable& tolmVariants();

// The shared variant of that name, or "default-spinner" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mspinner
}  // namespace tolm
