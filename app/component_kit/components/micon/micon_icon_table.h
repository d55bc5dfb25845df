#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::micon {

// The built-in icon table (data/micon_icons.json): icon name -> SVG document. Every
// document declares width and height "1em" and paints in currentColor (tinted by the
// icon) or, for flags and brand marks, in fixed colours.

// The document stored under exactly `name`.
std::optional<std::string_view> tableDocument(std::string_view name);

// `resolveSvg`: the table's document, else the document of an alias target
// ("cn" -> "china", "us" -> "usa", "right_circle" -> "rightCircle"), else none.
std::optional<std::string_view> resolveSvg(std::string_view name);

// Every name of the table in data order (aliases not included).
std::vector<std::string> iconNames();

}  // namespace tolm::micon
