/*
 * Loads the variant table from embedded JSON on the first call and looks variants up in it.
 */
#include "app/component_kit/components/mtabs/mtabs_variants.h"

namespace tolm::mtabs {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mtabs_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mtabs
