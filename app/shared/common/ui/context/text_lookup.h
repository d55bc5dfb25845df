// The one way shared views turn a text key into the text shown. Until the
// application installs its translation lookup, keys come back unchanged; a finished
// text passes through any lookup unchanged because no table holds it.
#pragma once

#include <QString>

#include <functional>

namespace appui {

using TextLookup = std::function<QString(const QString& key)>;

// Null restores the identity lookup.
void setTextLookup(TextLookup lookup);
QString translate(const QString& key);

}  // namespace appui
