// Shortening a single-line text to a width: in the middle (keeping its beginning and
// its end) or at the end. Both count user-perceived characters, never code units, so
// a combining mark, an emoji or a surrogate pair is kept or dropped whole. The fit
// test is passed in, so the steps can be checked with any measure.
#pragma once

#include <functional>
#include <vector>

#include <QString>

namespace common {

inline const QString kTextEllipsis = QStringLiteral("...");

using FitTest = std::function<bool(const QString& candidate)>;

// One middle candidate: the first `head` and the last `tail` characters around "...".
struct MiddleCut {
  int head = 0;
  int tail = 0;
  friend bool operator==(const MiddleCut&, const MiddleCut&) = default;
};

// The candidates tried for a text of n characters, in order: head = n/2 rounded up,
// tail = the rest, then the longer side (the head on a tie) loses one at a time while
// both are above 0.
std::vector<MiddleCut> middleCutSequence(int characters);

// The whole text when it fits, else the first candidate that fits, else "..." alone.
QString middleEllipsize(const QString& text, const FitTest& fits);

// The whole text when it fits, else the longest beginning followed by "..." that
// fits, else "..." alone.
QString endEllipsize(const QString& text, const FitTest& fits);

}  // namespace common
