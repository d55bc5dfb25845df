#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The list row's typed variant.
class MListRowVariantConfig final : public TypedVariantConfig<MListRowVariantConfig> {};

namespace mlist_row {

// The generated list-row variants (data/mlist_row_variants.json): "default-list-row".
const VariantTable& tolmVariants();

// "default-list-row" for every name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mlist_row
}  // namespace tolm
