/*
 * Builds the embedded variant table once, on first use, and answers later lookups by name from
 * that table.
 */
#include "app/component_kit/components/minput/minput_variants.h"

namespace tolm::minput {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("minput_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::minput
