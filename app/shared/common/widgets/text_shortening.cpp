/*
 * Shortens a text by building candidates from whole graphemes and putting them to the caller's fit
 * test. The middle form walks a fixed sequence of cuts, the end form bisects; both fall back to
 * "..." without testing whether that fits.
 */
#include "app/shared/common/widgets/text_shortening.h"

#include "app/shared/common/widgets/graphemes.h"

namespace common {
namespace {

QString joined(const QStringList& parts, int from, int count) {
  QString out;
  for (int i = from; i < from + count; ++i) {
    out += parts[i];
  }
  return out;
}

}  // namespace

// For 5 characters the cuts are 3+2, 2+2, 1+2 and 1+1; the first drops nothing. One character
// gives no cuts, as its tail is already 0.
std::vector<MiddleCut> middleCutSequence(int characters) {
  std::vector<MiddleCut> cuts;
  if (characters <= 0) {
    return cuts;
  }
  int head = (characters + 1) / 2;
  int tail = characters - head;
  while (head > 0 && tail > 0) {
    cuts.push_back({head, tail});
    if (head >= tail) {
      --head;
    } else {
      --tail;
    }
  }
  return cuts;
}

QString middleEllipsize(const QString& text, const FitTest& fits) {
  if (fits(text)) {
    return text;
  }
  const QStringList parts = graphemesOf(text);
  const int n = static_cast<int>(parts.size());
  for (const MiddleCut& cut : middleCutSequence(n)) {
    QString candidate = joined(parts, 0, cut.head) + kTextEllipsis + joined(parts, n - cut.tail, cut.tail);
    if (fits(candidate)) {
      return candidate;
    }
  }
  return kTextEllipsis;
}

QString endEllipsize(const QString& text, const FitTest& fits) {
  if (fits(text)) {
    return text;
  }
  const QStringList parts = graphemesOf(text);
  // The longest beginning that fits, by bisection: a longer beginning is never
  // narrower.
  int low = 0;
  // The whole text has already failed, so at least one character is dropped. An empty text makes
  // this -1 and the loop is skipped.
  int high = static_cast<int>(parts.size()) - 1;
  int best = -1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    if (fits(joined(parts, 0, mid) + kTextEllipsis)) {
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  // best is 0 when only the bare "..." passed and -1 when no candidate did.
  return best <= 0 ? kTextEllipsis : joined(parts, 0, best) + kTextEllipsis;
}

}  // namespace common
