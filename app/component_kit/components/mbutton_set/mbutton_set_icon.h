#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QImage>

namespace tolm::mbutton_set {

// `iconDataFromName`: the icon-table glyph a button icon name stands for ("plus" and
// "add" are both the plus, "cancel" the close cross, ...); none for other names.
// Names are trimmed and case-sensitive.
std::optional<std::string> iconDataFromName(std::string_view name);

// `buildMButtonSetIcon`: the picture of a button's icon at `size` logical pixels: a
// glyph in `color`, or an image asset path drawn untinted; none for a blank name or a
// name that is neither.
std::optional<QImage> buildMButtonSetIcon(std::string_view name, const QColor& color, double size,
                                          double devicePixelRatio = 1.0);

}  // namespace tolm::mbutton_set
