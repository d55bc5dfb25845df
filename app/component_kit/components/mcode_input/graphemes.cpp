/*
 * Splits, counts and cuts text by grapheme, so that a cell can hold one visible character. The
 * three public functions share the walk in forEachGrapheme() and differ only in their visitor,
 * which receives UTF-16 positions.
 */
#include "app/component_kit/components/mcode_input/graphemes.h"

#include <QTextBoundaryFinder>

namespace tolm {
namespace {

// Calls `visit(start, length)` for each grapheme until it returns false.
template <class Visit>
void forEachGrapheme(const QString& text, Visit visit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = finder.toNextBoundary();
    // The finder returns -1 when it has no further boundary, which would otherwise move start
    // backwards.
    if (end <= start) end = text.size();  // no further boundary: the rest is one
    if (!visit(start, end - start)) return;
    start = end;
  }
}

}  // namespace

QStringList graphemes(const QString& text) {
  QStringList list;
  forEachGrapheme(text, [&](qsizetype start, qsizetype length) {
    list.push_back(text.mid(start, length));
    return true;
  });
  return list;
}

int graphemeCount(const QString& text) {
  int count = 0;
  forEachGrapheme(text, [&](qsizetype, qsizetype) {
    ++count;
    return true;
  });
  return count;
}

QString leftGraphemes(const QString& text, int count) {
  qsizetype end = 0;
  int taken = 0;
  forEachGrapheme(text, [&](qsizetype start, qsizetype length) {
    // Tested before a grapheme is taken, so a count of 0 leaves end at 0 and gives an empty text.
    if (taken == count) return false;
    ++taken;
    end = start + length;
    return true;
  });
  return text.left(end);
}

}  // namespace tolm
