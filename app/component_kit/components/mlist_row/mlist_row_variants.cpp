/*
 * Builds the list row's embedded variant table once, on first use, and answers later lookups by
 * name from it.
 */
#include "app/component_kit/components/mlist_row/mlist_row_variants.h"

namespace tolm::mlist_row {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mlist_row_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mlist_row
