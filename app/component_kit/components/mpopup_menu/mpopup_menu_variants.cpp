/*
 * Loads the popup menu's variant table from embedded data on first use, then answers every name
 * lookup from it.
 */
#include "app/component_kit/components/mpopup_menu/mpopup_menu_variants.h"

namespace tolm::mpopup_menu {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mpopup_menu_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mpopup_menu
