// How the shared widgets turn a text key into the text shown: the lookup a screen
// passes, else the application's own (appui::translate), so a key is never shown
// as it stands.
#pragma once

#include <functional>

#include <QString>

namespace common {

using TextLookup = std::function<QString(const QString& key)>;

QString lookUpText(const TextLookup& lookup, const QString& key);

}  // namespace common
