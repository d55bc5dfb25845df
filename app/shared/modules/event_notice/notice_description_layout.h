// How a notice card shows its description in at most two lines: whole when it
// fits; collapsed, the longest prefix (in user-perceived characters) that still fits
// with "... " and the "more" label; expanded, the whole text and the collapse label.
// Texts are laid out as plain text with QTextLayout.
#pragma once

#include <QFont>
#include <QString>

namespace app {

struct NoticeDescriptionLayout {
  enum class Kind { whole, summary, expanded };
  Kind kind = Kind::whole;
  // The body, without the label.
  QString body;
  // The label after the body ("more" or the collapse text), empty for whole.
  QString label;
  // Lines of body and label at the width.
  int lines = 0;
};

class NoticeDescriptionLayouter {
 public:
  static constexpr int kMaxLines = 2;

  // Every text layout made by this process (for the benchmark).
  static long long layoutCount();

  // Lines `text` takes at `width`.
  static int lineCount(const QString& text, const QFont& font, int width);
  // The summary of the first `count` graphemes: trailing blanks, full stops and
  // ellipses removed, then "... " (the label follows).
  static QString summaryBody(const QStringList& graphemes, int count);

  static NoticeDescriptionLayout layout(const QString& text, bool expanded, const QFont& font, int width,
                                        const QString& moreLabel, const QString& collapseLabel);
};

}  // namespace app
