/*
 * Converts JSON values to text and text to numbers. strip peels whole UTF-8 whitespace characters
 * off both ends and returns a view into the caller's text, which must outlive it. parseReal and
 * parseInteger share parseNumber, which strips first and then requires the rest to be one number.
 */
#include "app/component_kit/core/text_form.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tolm {
namespace {

// Length of the whitespace character that starts `text`, or 0.
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const auto byte = static_cast<unsigned char>(text[0]);
  // The range runs from tab through line feed, vertical tab and form feed to carriage return.
  if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
    return 1;
  }
  // U+0085, U+00A0
  if (text.size() >= 2 && byte == 0xC2) {
    const auto next = static_cast<unsigned char>(text[1]);
    return (next == 0x85 || next == 0xA0) ? 2 : 0;
  }
  if (text.size() < 3) {
    return 0;
  }
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  // The bytes E2 80 89 give 0x2009, a space of width 3. The code only has meaning for a three-byte
  // lead, which the next test ensures.
  const std::uint32_t code = ((byte & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  if ((byte & 0xF0u) != 0xE0u) {
    return 0;
  }
  const bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
                     code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000 ||
                     code == 0xFEFF;
  return space ? 3 : 0;
}

// Length of the whitespace character that ends `text`, or 0.
std::size_t trailingSpace(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    const std::string_view tail = text.substr(text.size() - width);
    // The lengths must match: in "xy a" the two-byte tail " a" starts with a space of length 1,
    // but the text does not end in one.
    if (leadingSpace(tail) == width) {
      return width;
    }
  }
  return 0;
}

// A whole `text` as a number of type T: surrounding whitespace and one leading "+"
// allowed (not "+-"); nothing for an empty text or anything left over.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
  text = strip(text);
  // from_chars accepts no leading plus, so it is removed here; without the inner test "+-3" would
  // then read as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12px" stops at the "p" and is refused, as is a number out of range for T.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      // Strings skip dump(), which would add quotes and escapes.
      return value.get<std::string>();
    default:
      return value.dump();
  }
}

std::string_view strip(std::string_view text) {
  while (std::size_t width = leadingSpace(text)) {
    text.remove_prefix(width);
  }
  while (std::size_t width = trailingSpace(text)) {
    text.remove_suffix(width);
  }
  return text;
}

std::optional<double> parseReal(std::string_view text) { return parseNumber<double>(text); }

std::optional<long long> parseInteger(std::string_view text) { return parseNumber<long long>(text); }

}  // namespace tolm
