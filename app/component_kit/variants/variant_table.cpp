/*
 * Turns a JSON object of named variants into a list that lookups scan by name. Loading reports no
 * errors: bad input only shortens the list, and a lookup that misses falls back to the first
 * entry, or to an empty config when there is none.
 */
#include "app/component_kit/variants/variant_table.h"

#include "app/component_kit/core/embedded_data.h"

namespace tolm {

VariantTable VariantTable::fromJsonText(std::string_view jsonText) {
  VariantTable table;
  // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
  // next check covers malformed text too.
  const Json document = Json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return table;
  }
  for (const auto& [name, json] : document.items()) {
    // A rejected entry is skipped, so if the first one is bad, the second becomes the default.
    if (auto config = VariantConfig::fromJson(json)) {
      table.variants_.emplace_back(name, std::move(*config));
    }
  }
  return table;
}

VariantTable VariantTable::fromEmbedded(std::string_view fileName) {
  return fromJsonText(embeddedData(fileName));
}

const VariantConfig& VariantTable::get(std::string_view name) const {
  for (const auto& [variantName, config] : variants_) {
    if (variantName == name) {
      return config;
    }
  }
  return defaultVariant();
}

const VariantConfig& VariantTable::defaultVariant() const {
  return variants_.empty() ? empty_ : variants_.front().second;
}

bool VariantTable::contains(std::string_view name) const {
  for (const auto& entry : variants_) {
    if (entry.first == name) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> VariantTable::names() const {
  std::vector<std::string> result;
  result.reserve(variants_.size());
  for (const auto& entry : variants_) {
    result.push_back(entry.first);
  }
  return result;
}

}  // namespace tolm
