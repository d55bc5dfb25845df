/*
 * Finds fields by a linear search in list order; integer() builds on text().
 */
#include "tunnel_service/config/config_fields.h"

#include "tunnel_service/config/decimal_field.h"

namespace tunnelsvc {

std::string FieldListReader::text(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (k == key) {
      return v;
    }
  }
  return {};
}

std::int64_t FieldListReader::integer(std::string_view key, std::int64_t defaultValue) const {
  // An absent key and an empty value look the same here, so both give the default.
  const std::string value = text(key);
  if (value.empty()) {
    return defaultValue;
  }
  return readLeadingDecimal(value).value_or(defaultValue);
}

}  // namespace tunnelsvc
