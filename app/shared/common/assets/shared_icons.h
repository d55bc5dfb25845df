// The shared icon set: one SVG document per icon, found by its file name.
#pragma once

#include <string>

#include <QString>

namespace common {

// ":/assets/icons/<file>" for a file name such as "more.svg"; views hand this to
// MIcon, which reads Qt resource paths as they are.
QString sharedIcon(const QString& file);
std::string sharedIconPath(const QString& file);

}  // namespace common
