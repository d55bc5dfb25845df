// How the shared widgets turn a text key into the text shown. The screens pass the
// application's translation lookup; without one the key itself is shown, as the
// lookup does for a key no table holds.
#pragma once

#include <functional>

#include <QString>

namespace common {

using TextLookup = std::function<QString(const QString& key)>;

inline QString lookUpText(const TextLookup& lookup, const QString& key) { return lookup ? lookup(key) : key; }

}  // namespace common
