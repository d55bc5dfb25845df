#include "app/component_kit/components/registry/property_parsers.h"

#include <cmath>

#include "app/component_kit/core/text_form.h"

namespace tolm::props {

std::string text(const Json& value) { return textForm(value); }

std::optional<std::string> optText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string stripped(strip(textForm(value)));
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

bool flagTrue(const Json& value) { return value == Json(true) || strip(textForm(value)) == "true"; }

std::optional<long long> integer(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return static_cast<long long>(std::trunc(number));
  }
  if (value.is_null()) return std::nullopt;
  return parseInteger(textForm(value));
}

std::optional<double> size(const Json& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (!value.is_null()) {
    std::string stripped(strip(textForm(value)));
    if (const auto at = stripped.find("px"); at != std::string::npos) stripped.erase(at, 2);
    number = parseReal(stripped);
  }
  if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
  return number;
}

std::vector<std::string> textList(const Json& value) {
  std::vector<std::string> list;
  if (value.is_array()) {
    for (const Json& element : value) list.push_back(textForm(element));
  }
  return list;
}

bool boxSlot(const Json& value) { return value.is_string() && value.get<std::string>() == "box"; }

}  // namespace tolm::props
