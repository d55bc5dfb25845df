/*
 * Loads the embedded variant table on first use and answers every lookup from that one shared
 * instance.
 */
#include "app/component_kit/components/mpolicy_row/mpolicy_row_variants.h"

namespace tolm::mpolicy_row {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mpolicy_row_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mpolicy_row
