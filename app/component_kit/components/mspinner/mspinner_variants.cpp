/*
 * Loads the embedded variant table once, on first use, and answers lookups by name from that one
 * copy.
 */
#include "app/component_kit/components/mspinner/mspinner_variants.h"

namespace tolm::mspinner {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mspinner_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mspinner
