/*
 * Reads the embedded switch variants once, on first use, and lends out that one table by
 * reference.
 */
#include "app/component_kit/components/mswitch/mswitch_variants.h"

namespace tolm::mswitch {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mswitch_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mswitch
