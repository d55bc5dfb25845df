#pragma once

#include <string_view>

#include "app/component_kit/variants/variant_config.h"
#include "app/component_kit/variants/variant_table.h"

namespace tolm {

// The popup menu's typed variant.
class MPopupMenuVariantConfig final : public TypedVariantConfig<MPopupMenuVariantConfig> {};

namespace mpopup_menu {

// The generated popup-menu variants (data/mpopup_menu_variants.json), in order:
// "default-popup-menu" (the default), "outlined-popup-menu".
const VariantTable& tolmVariants();

// The variant of that name, or "default-popup-menu" for any other name.
const VariantConfig& getTolmVariant(std::string_view name);

}  // namespace mpopup_menu
}  // namespace tolm
