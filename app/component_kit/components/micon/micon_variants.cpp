/*
 * Provides the icon variants from two function-local statics, a table read from embedded JSON and
 * one variant parsed from a literal, so callers share them by reference.
 */
#include "app/component_kit/components/micon/micon_variants.h"

namespace tolm::micon {

const VariantTable& tolmVariants() {
  static const VariantTable table = VariantTable::fromEmbedded("micon_variants.json");
  return table;
}

const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }

const VariantConfig& embeddedIconVariant() {
  // The result is dereferenced unchecked, so an edited literal must still parse as a variant.
  static const VariantConfig variant = *VariantConfig::fromJson(Json::parse(R"({
    "layout": {"width": "1em", "height": "1em"},
    "appearance": {
      "color": "color.semantic.type_fg.default",
      "disabledColor": "color.semantic.type_fg.auxiliary",
      "fontSize": "font_size.semantic.type.bodyText"
    },
    "ItemDefaults": {"cursor": "default"},
    "Item": [{}]
  })"));
  return variant;
}

}  // namespace tolm::micon
