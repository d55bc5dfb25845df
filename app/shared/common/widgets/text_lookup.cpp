/*
 * Resolves a text key through the lookup given, or through appui::translate when that
 * std::function is empty.
 */
#include "app/shared/common/widgets/text_lookup.h"

#include "app/shared/common/ui/context/text_lookup.h"

namespace common {

QString lookUpText(const TextLookup& lookup, const QString& key) { return lookup ? lookup(key) : appui::translate(key); }

}  // namespace common
