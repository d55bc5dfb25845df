#pragma once

#include <QString>
#include <QStringList>

namespace tolm {

// User-perceived characters (grapheme clusters): an emoji outside the Basic
// Multilingual Plane, or a letter with its combining marks, is one of them even
// though it spans several UTF-16 units.
QStringList graphemes(const QString& text);
int graphemeCount(const QString& text);
// The first `count` graphemes of `text`.
QString leftGraphemes(const QString& text, int count);

}  // namespace tolm
