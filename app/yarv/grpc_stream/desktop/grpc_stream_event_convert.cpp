/*
 * Turns loosely typed platform values into fixed C++ types, answering unusable input with a
 * default number or nullopt instead of an error. Numeric text passes through two parsers that
 * accept it only when the whole trimmed text is consumed. safeToJsonMap builds on the others: it
 * first tries the value as a map, then as bytes holding a JSON object. The remaining functions
 * render values, type names and map keys as text. No state is kept between calls.
 */
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_convert.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace yarv::stream_event {

using uiengine::Bytes;
using uiengine::Value;
using uiengine::ValueKind;
using uiengine::ValueList;
using uiengine::ValueMap;

namespace {

// Returns a view into the caller's characters, which must outlive it. Text of blanks alone becomes
// empty, which both parsers reject.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An optional sign, then decimal digits or "0x" and hexadecimal digits; nothing
// else, and nothing beyond the 64-bit range.
std::optional<int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test demands something after the prefix: a bare "0x" stays decimal, parsing stops at
  // the x and the end check rejects it. "-0x10" gives -16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Read as an unsigned magnitude because 2^63, needed for the smallest int64_t, does not fit the
  // signed type. The unsigned parse also refuses a second sign, as in "+-5".
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // "12a" parses as 12 but stops before the a, so the end check rejects it; a magnitude beyond 64
  // bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The smallest value is returned directly, since negating it as an int64_t would overflow.
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// std::from_chars takes no leading plus, so it is removed here. The sign check after it keeps
// "+-1" from being read as -1. The texts "inf" and "nan" are accepted, and a number out of range
// gives none.
std::optional<double> parseNumber(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Toward zero, held inside the 64-bit range; none for NaN and the infinities.
std::optional<int64_t> truncated(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 is exact as a double but one above the largest int64_t, hence >= here; -2^63 itself fits,
  // hence < below. Both tests must precede the cast, which is undefined outside the range. -2.9
  // becomes -2.
  if (number >= kLimit) return std::numeric_limits<int64_t>::max();
  if (number < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(number));
}

// Copies the elements' memory as it stands, in the machine's byte order, so T must be trivially
// copyable. The empty case skips memcpy because data() may then be null.
template <typename T>
Bytes bufferBytes(const std::vector<T>& items) {
  Bytes out(items.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), items.data(), out.size());
  return out;
}

// Recurses through arrays and objects; ordered_json keeps object keys in document order, and so
// does the map built here. JSON null ends in the default case as an empty Value.
Value fromJson(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Value(json.get<int64_t>());
    // The parser stores non-negative integers as unsigned, so ordinary positive numbers come this
    // way. Those above the int64_t maximum become doubles and may lose their low digits.
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto n = json.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(n));
      return Value(static_cast<double>(n));
    }
    case nlohmann::ordered_json::value_t::number_float:
      return Value(json.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Value(json.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
      ValueList items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromJson(item));
      return Value(std::move(items));
    }
    case nlohmann::ordered_json::value_t::object: {
      ValueMap map;
      map.reserve(json.size());
      for (auto it = json.begin(); it != json.end(); ++it) map.append(Value(it.key()), fromJson(it.value()));
      return Value(std::move(map));
    }
    default:
      return Value();
  }
}

}  // namespace

// -1 stands for null and unusable input, and cannot be told from a real -1. A double 3.9 gives 3,
// but the text "3.9" gives -1 because text must be a whole integer.
int64_t safeToInt(const Value* value) {
  if (value == nullptr) return -1;
  if (auto integer = value->toInt()) return *integer;
  if (const auto* number = value->as<double>()) return truncated(*number).value_or(-1);
  if (const auto* text = value->string()) return parseInteger(*text).value_or(-1);
  return -1;
}

// The same conversions as safeToInt, but with 0 as the fallback, so a missing value reads as zero.
int64_t safeToInt64(const Value* value) {
  if (value == nullptr) return 0;
  if (auto integer = value->toInt()) return *integer;
  if (const auto* text = value->string()) return parseInteger(*text).value_or(0);
  if (const auto* number = value->as<double>()) return truncated(*number).value_or(0);
  return 0;
}

// Text may carry blanks and a plus sign: " +2.5 " gives 2.5. Unreadable text gives 0.
double safeToDouble(const Value* value) {
  if (value == nullptr) return 0;
  if (auto number = value->toDouble()) return *number;
  if (const auto* text = value->string()) return parseNumber(*text).value_or(0);
  return 0;
}

// An empty list or buffer gives empty bytes, not nullopt; a string is not accepted as bytes.
std::optional<Bytes> safeToBytes(const Value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case ValueKind::Bytes:
      return *value->as<Bytes>();
    case ValueKind::Int32List:
      return bufferBytes(*value->as<uiengine::Int32List>());
    case ValueKind::Int64List:
      return bufferBytes(*value->as<uiengine::Int64List>());
    case ValueKind::Float32List:
      return bufferBytes(*value->as<uiengine::Float32List>());
    case ValueKind::Float64List:
      return bufferBytes(*value->as<uiengine::Float64List>());
    // Here each item becomes one byte, its low 8 bits: 256 gives 0 and -1 gives 255. A list of 1
    // and 2 is thus 2 bytes, while an Int32List of the same numbers is 8. One non-integer item
    // rejects the whole list.
    case ValueKind::List: {
      const ValueList& items = *value->list();
      Bytes out;
      out.reserve(items.size());
      for (const Value& item : items) {
        const auto integer = item.toInt();
        if (!integer) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*integer & 0xFF));
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

// One key that is not a string rejects the whole map instead of being skipped; an empty map is
// accepted.
std::optional<ValueMap> safeCastMap(const Value* value) {
  if (value == nullptr || value->map() == nullptr) return std::nullopt;
  ValueMap out;
  out.reserve(value->map()->size());
  for (const auto& entry : value->map()->entries()) {
    if (entry.key.string() == nullptr) return std::nullopt;
    out.append(entry.key, entry.value);
  }
  return out;
}

// A map with a non-string key also fails the byte conversion and gives nullopt. JSON text must
// arrive as bytes, since a string value is refused there.
std::optional<ValueMap> safeToJsonMap(const Value* value) {
  if (auto map = safeCastMap(value)) return map;
  const auto bytes = safeToBytes(value);
  if (!bytes) return std::nullopt;
  // With exceptions off, malformed or empty input yields a discarded value, tested below together
  // with valid JSON that is not an object.
  const auto json = nlohmann::ordered_json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  Value converted = fromJson(json);
  return std::move(*converted.as<ValueMap>());
}

// A map with keys "a" and "b" gives "a,b", an empty map gives empty text, and anything but a map
// gives its type name.
std::string eventKeys(const Value& event) {
  const ValueMap* map = event.map();
  if (map == nullptr) return typeName(&event);
  std::string keys;
  bool first = true;
  for (const auto& entry : map->entries()) {
    if (!first) keys += ',';
    first = false;
    keys += entry.key.string() ? *entry.key.string() : uiengine::describe(entry.key);
  }
  return keys;
}

// Both integer widths read as "int", so the text does not show which one arrived.
std::string typeName(const Value* value) {
  if (value == nullptr) return "Null";
  switch (value->kind()) {
    case ValueKind::Null:
      return "Null";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Int32:
    case ValueKind::Int64:
      return "int";
    case ValueKind::Float64:
      return "double";
    case ValueKind::String:
      return "String";
    case ValueKind::Bytes:
      return "Uint8List";
    case ValueKind::Int32List:
      return "Int32List";
    case ValueKind::Int64List:
      return "Int64List";
    case ValueKind::Float32List:
      return "Float32List";
    case ValueKind::Float64List:
      return "Float64List";
    case ValueKind::List:
      return "List";
    case ValueKind::Map:
      return "Map";
  }
  return "Object";
}

// Strings come back unquoted. Doubles use fmt's shortest form that reads back to the same value,
// so 0.1 gives "0.1" where std::to_string would give "0.100000".
std::string textOf(const Value* value) {
  if (value == nullptr || value->isNull()) return {};
  if (const auto* text = value->string()) return *text;
  if (auto flag = value->toBool()) return *flag ? "true" : "false";
  if (auto integer = value->toInt()) return std::to_string(*integer);
  if (const auto* number = value->as<double>()) return fmt::format("{}", *number);
  return uiengine::describe(*value);
}

}  // namespace yarv::stream_event
