#include "tunnel_service/config/decimal_field.h"

#include <limits>

namespace tunnelsvc {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::int64_t> readLeadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool anyDigit = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 - digit;
    anyDigit = true;
    ++i;
  }
  if (!anyDigit) {
    return std::nullopt;
  }
  if (negative) {
    return value;
  }
  if (value == kMin) {
    return std::nullopt;
  }
  return -value;
}

}  // namespace tunnelsvc
