/*
 * Loads the code-input variant table from embedded JSON once, on first use, and answers name
 * lookups from it.
 */
#include "app/component_kit/components/mcode_input/mcode_input_variants.h"

namespace tolm::mcode_input {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mcode_input_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mcode_input
