/*
 * Builds Qt resource paths by prefixing the file name, without checking that the icon exists.
 */
#include "app/shared/common/assets/shared_icons.h"

namespace common {

QString sharedIcon(const QString& file) { return QStringLiteral(":/assets/icons/") + file; }

std::string sharedIconPath(const QString& file) { return sharedIcon(file).toStdString(); }

}  // namespace common
