#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QColor>

namespace tolm {

// "#RRGGBB" (opaque) or "#RRGGBBAA" (alpha last), any case, surrounding whitespace
// ignored; "transparent" is the fully transparent colour. Anything else, a malformed
// digit included, gives no colour.
std::optional<QColor> parseHexColor(std::string_view text);

// A length in logical pixels: optional "-", digits, optional "." and digits, optional
// "px" ("24px", "0.5", "-1px"); surrounding whitespace ignored. "auto", "100%", "1e3"
// and "24 px" give nothing.
std::optional<double> parseDimensionString(std::string_view text);

// True for a number, length or percentage text: optional "-", digits, optional "."
// and digits, optional "%" or "px" (surrounding whitespace ignored).
bool isNumericStyleText(std::string_view text);

// "#RRGGBBAA" with upper-case digits (alpha last, as the token data writes colours).
std::string colorText(const QColor& color);

}  // namespace tolm
