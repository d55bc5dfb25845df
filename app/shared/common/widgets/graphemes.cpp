/*
 * Cuts a text at the grapheme boundaries Qt reports and can join the pieces with U+200B, so "abc"
 * gets two break points and none at its ends.
 */
#include "app/shared/common/widgets/graphemes.h"

#include <QTextBoundaryFinder>

namespace common {

QStringList graphemesOf(const QString& text) {
  QStringList parts;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) {
      parts.push_back(text.mid(start, end - start));
    }
    start = end;
  }
  return parts;
}

QString breakableAnywhere(const QString& text) { return graphemesOf(text).join(QChar(0x200B)); }

}  // namespace common
