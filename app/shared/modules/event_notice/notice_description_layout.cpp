/*
 * Measures text with QTextLayout and picks one of three presentations. layout() tries the whole
 * text first; if that takes too many lines, it either adds the collapse label or searches for the
 * longest shortened body that leaves room for the "more" label. The measurements all go through
 * lineCount, which also counts its own calls in a process-wide atomic.
 */
#include "app/shared/modules/event_notice/notice_description_layout.h"

#include <QTextLayout>
#include <QTextOption>

#include <atomic>

#include "app/shared/common/widgets/graphemes.h"

namespace app {
namespace {

std::atomic<long long> layouts{0};

// Fits in two lines; `lines` gets the count.
bool fits(const QString& text, const QFont& font, int width, int* lines) {
  *lines = NoticeDescriptionLayouter::lineCount(text, font, width);
  return *lines <= NoticeDescriptionLayouter::kMaxLines;
}

}  // namespace

long long NoticeDescriptionLayouter::layoutCount() { return layouts.load(); }

int NoticeDescriptionLayouter::lineCount(const QString& text, const QFont& font, int width) {
  ++layouts;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A zero or negative width is measured as one pixel.
    line.setLineWidth(std::max(1, width));
    ++lines;
  }
  layout.endLayout();
  return lines;
}

QString NoticeDescriptionLayouter::summaryBody(const QStringList& graphemes, int count) {
  int end = std::min<int>(count, static_cast<int>(graphemes.size()));
  // Trims from the end so that the added dots follow a word: "Hi. " with count 4 loses the blank
  // and the full stop and gives "Hi... ".
  while (end > 0) {
    const QString& last = graphemes[end - 1];
    if (last == QLatin1String(".") || last == QStringLiteral("\u2026") || last.trimmed().isEmpty()) {
      --end;
    } else {
      break;
    }
  }
  return QStringList(graphemes.mid(0, end)).join(QString()) + QStringLiteral("... ");
}

NoticeDescriptionLayout NoticeDescriptionLayouter::layout(const QString& text, bool expanded, const QFont& font,
                                                          int width, const QString& moreLabel,
                                                          const QString& collapseLabel) {
  int lines = 0;
  if (fits(text, font, width, &lines)) return {NoticeDescriptionLayout::Kind::whole, text, {}, lines};
  if (expanded) {
    const QString body = text + u' ';
    return {NoticeDescriptionLayout::Kind::expanded, body, collapseLabel, lineCount(body + collapseLabel, font, width)};
  }
  const QStringList graphemes = common::graphemesOf(text);
  int lo = 0;
  int hi = static_cast<int>(graphemes.size());
  int loLines = -1;  // not measured yet
  // Binary search for the largest count that fits. `mid` rounds up so that `lo = mid` makes
  // progress: with lo 4 and hi 5, mid is 5 and either branch ends the loop.
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(summaryBody(graphemes, mid) + moreLabel, font, width, &lines)) {
      lo = mid;
      loLines = lines;
    } else {
      hi = mid - 1;
    }
  }
  const QString body = summaryBody(graphemes, lo);
  // No probe fitted, so `lo` is 0 and the body is just "... "; its line count is capped to keep
  // the two-line promise.
  if (loLines < 0) loLines = std::min(lineCount(body + moreLabel, font, width), kMaxLines);
  return {NoticeDescriptionLayout::Kind::summary, body, moreLabel, loLines};
}

}  // namespace app
