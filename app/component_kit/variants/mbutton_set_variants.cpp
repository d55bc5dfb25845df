/*
 * Loads the embedded button-set table on first use and answers lookups by name from that one
 * shared copy.
 */
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace tolm::mbutton_set {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mbutton_set_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mbutton_set
