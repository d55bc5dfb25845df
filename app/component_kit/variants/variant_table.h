#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The named variants of one component, in data order; the first is the default.
// Built from a generated JSON document {"name": {variant JSON}, ...}.
//
// A component table is a function-local static, e.g.
//   const VariantTable& tolmVariants() {
//     static const VariantTable table = VariantTable::fromEmbedded("mmodal_variants.json");
//     return table;
//   }
//   const VariantConfig& getTolmVariant(std::string_view name) { return tolmVariants().get(name); }
class VariantTable {
 public:
  // A malformed document or entry is left out; an empty table still answers with an
  // empty default variant.
  static VariantTable fromJsonText(std::string_view jsonText);
  // From a data file compiled into the kit (core/embedded_data.h).
  static VariantTable fromEmbedded(std::string_view fileName);

  // The variant stored under `name`, else the default. The reference stays valid as
  // long as the table, so the same name always gives the same object.
  const VariantConfig& get(std::string_view name) const;
  const VariantConfig& defaultVariant() const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, VariantConfig>> variants_;
  VariantConfig empty_;
};

}  // namespace tolm
