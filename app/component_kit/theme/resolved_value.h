#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QColor>

#include "app/component_kit/core/json.h"

namespace tolm {

// What `ThemeResolver::resolve` gives for a token path: no value, a colour, a plain
// JSON value (number, text, true/false, list, or a map such as a token group), or
// the resolved parts of a composite token, whose colour texts have become colours
// (for example {"color": colour, "opacity": 0.5}).
class ResolvedValue {
 public:
  using Entry = std::pair<std::string, ResolvedValue>;
  using Entries = std::vector<Entry>;

  ResolvedValue() = default;  // no value
  static ResolvedValue ofColor(const QColor& color);
  static ResolvedValue ofJson(Json value);  // null gives no value
  static ResolvedValue ofEntries(Entries entries);

  bool hasValue() const { return !std::holds_alternative<std::monostate>(value_); }
  const QColor* color() const { return std::get_if<QColor>(&value_); }
  const Json* json() const { return std::get_if<Json>(&value_); }
  // Composite parts; nullptr for anything else.
  const Entries* entries() const;

  // A JSON map or composite parts.
  bool isMap() const;
  // The entry `key` of a map (no value when absent, null, or not a map).
  ResolvedValue find(std::string_view key) const;
  // A JSON number as a real.
  std::optional<double> number() const;
  // A JSON text.
  std::optional<std::string> text() const;

  // JSON form for logs and tests: colours become "#RRGGBBAA", no value becomes null.
  Json toJson() const;

 private:
  std::variant<std::monostate, QColor, Json, std::shared_ptr<const Entries>> value_;
};

}  // namespace tolm
