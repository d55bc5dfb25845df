/*
 * Parses and writes the literal forms of style values: hex colours, pixel lengths and percentages.
 * The two numeric parsers share numberPrefix, which measures the leading number, and differ in the
 * units they accept after it. Text that does not match in full is rejected, not read in part.
 */
#include "app/component_kit/theme/style_literals.h"

#include <cctype>
#include <fmt/format.h>

#include "app/component_kit/core/text_form.h"

namespace tolm {
namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

// Needs at least two characters, which parseHexColor ensures by checking the digit count first.
// "1F" gives 1 * 16 + 15 = 31.
std::optional<int> hexByte(std::string_view two) {
  const auto high = hexDigit(two[0]);
  const auto low = hexDigit(two[1]);
  if (!high || !low) {
    return std::nullopt;
  }
  return *high * 16 + *low;
}

// Length of the number part "-?\d+(\.\d+)?" at the start of `text`, or 0.
std::size_t numberPrefix(std::string_view text) {
  // "12.5px" gives 4. A number needs digits on both sides of its point, so ".5" and "12." both
  // give 0.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    ++i;
  }
  const std::size_t digitsStart = i;
  // The cast matters because std::isdigit is undefined for negative char values, as in non-ASCII
  // text.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  if (i == digitsStart) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    const std::size_t fractionStart = i + 1;
    std::size_t j = fractionStart;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      ++j;
    }
    if (j == fractionStart) {
      return 0;
    }
    i = j;
  }
  return i;
}

}  // namespace

std::optional<QColor> parseHexColor(std::string_view text) {
  text = strip(text);
  if (text == "transparent") {
    return QColor(0, 0, 0, 0);
  }
  if (text.empty() || text.front() != '#') {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(1);
  if (digits.size() != 6 && digits.size() != 8) {
    return std::nullopt;
  }
  const auto red = hexByte(digits.substr(0, 2));
  const auto green = hexByte(digits.substr(2, 2));
  const auto blue = hexByte(digits.substr(4, 2));
  // Six digits carry no alpha and mean opaque.
  const auto alpha = digits.size() == 8 ? hexByte(digits.substr(6, 2)) : std::optional<int>(255);
  if (!red || !green || !blue || !alpha) {
    return std::nullopt;
  }
  return QColor(*red, *green, *blue, *alpha);
}

std::optional<double> parseDimensionString(std::string_view text) {
  text = strip(text);
  const std::size_t length = numberPrefix(text);
  if (length == 0) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(length);
  if (!rest.empty() && rest != "px") {
    return std::nullopt;
  }
  // Only the measured number goes to parseReal, so the unit never reaches it.
  return parseReal(text.substr(0, length));
}

bool isNumericStyleText(std::string_view text) {
  text = strip(text);
  const std::size_t length = numberPrefix(text);
  if (length == 0) {
    return false;
  }
  const std::string_view rest = text.substr(length);
  // Percentages count here although parseDimensionString refuses them, since they have no pixel
  // length of their own.
  return rest.empty() || rest == "%" || rest == "px";
}

std::string colorText(const QColor& color) {
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", color.red(), color.green(), color.blue(),
                     color.alpha());
}

}  // namespace tolm
