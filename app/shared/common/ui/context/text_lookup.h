// The one way shared views turn a text key into the text shown: the application's
// translation lookup (a key no table holds comes back as itself, so a finished text
// passes unchanged). Tests may install a lookup of their own.
#pragma once

#include <QString>

#include <functional>

namespace appui {

using TextLookup = std::function<QString(const QString& key)>;

// Null restores the application's translation lookup.
void setTextLookup(TextLookup lookup);
QString translate(const QString& key);

}  // namespace appui
