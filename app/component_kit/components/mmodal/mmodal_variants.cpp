/*
 * Loads the embedded modal variant table on first use and answers lookups by name from that shared
 * copy.
 */
#include "app/component_kit/components/mmodal/mmodal_variants.h"

namespace tolm::mmodal {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mmodal_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mmodal
