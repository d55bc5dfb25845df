/*
 * Wraps the outcome of a token lookup in one variant and offers reads that give nothing when
 * another kind is held. JSON maps and composite parts answer to the same isMap and find, so
 * callers need not tell them apart.
 */
#include "app/component_kit/theme/resolved_value.h"

#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_literals.h"

namespace tolm {

ResolvedValue ResolvedValue::ofColor(const QColor& color) {
  ResolvedValue result;
  result.value_ = color;
  return result;
}

ResolvedValue ResolvedValue::ofJson(Json value) {
  ResolvedValue result;
  // A stored JSON null would make hasValue() true, so null leaves the result without a value.
  if (!value.is_null()) {
    result.value_ = std::move(value);
  }
  return result;
}

ResolvedValue ResolvedValue::ofEntries(Entries entries) {
  ResolvedValue result;
  // The parts are shared and const, so copying a composite value does not copy its entries.
  result.value_ = std::make_shared<const Entries>(std::move(entries));
  return result;
}

const ResolvedValue::Entries* ResolvedValue::entries() const {
  const auto* held = std::get_if<std::shared_ptr<const Entries>>(&value_);
  return held != nullptr ? held->get() : nullptr;
}

bool ResolvedValue::isMap() const {
  const Json* value = json();
  return entries() != nullptr || (value != nullptr && value->is_object());
}

// Composite parts come back as already resolved, while an entry of a JSON map comes back raw: a
// colour text in it is still text.
ResolvedValue ResolvedValue::find(std::string_view key) const {
  if (const Entries* parts = entries()) {
    for (const auto& [partKey, part] : *parts) {
      if (partKey == key) {
        return part;
      }
    }
    return {};
  }
  if (const Json* value = json()) {
    if (const Json* entry = jsonEntry(*value, key)) {
      return ofJson(*entry);
    }
  }
  return {};
}

std::optional<double> ResolvedValue::number() const {
  const Json* value = json();
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->get<double>();
}

std::optional<std::string> ResolvedValue::text() const {
  const Json* value = json();
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

Json ResolvedValue::toJson() const {
  if (const QColor* held = color()) {
    return colorText(*held);
  }
  if (const Json* value = json()) {
    return *value;
  }
  if (const Entries* parts = entries()) {
    Json result = Json::object();
    for (const auto& [key, part] : *parts) {
      result[key] = part.toJson();
    }
    return result;
  }
  return nullptr;
}

}  // namespace tolm
