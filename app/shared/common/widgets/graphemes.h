// User-perceived characters (grapheme clusters) of a text, so that shortening and
// line breaking never split a character made of several code units or code points.
#pragma once

#include <QString>
#include <QStringList>

namespace common {

QStringList graphemesOf(const QString& text);

// The text with a zero-width space between every two user-perceived characters, so
// that it may wrap anywhere without splitting one.
QString breakableAnywhere(const QString& text);

}  // namespace common
