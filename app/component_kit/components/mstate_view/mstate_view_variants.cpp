/*
 * Builds one table from embedded JSON on the first call and serves every later lookup by name from
 * it.
 */
#include "app/component_kit/components/mstate_view/mstate_view_variants.h"

namespace tolm::mstate_view {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("mstate_view_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

}  // namespace tolm::mstate_view
