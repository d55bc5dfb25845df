/*
 * Draws each feedback thread as a widget of its own and stacks these cards in a scroll area. A
 * card fixes its texts when it is built, breaks the content into at most two lines for a given
 * width, and uses those same lines both to report its height and to paint, so the two must stay in
 * step. The column owns the threads and turns them into cards 100 at a time: one batch in the
 * constructor, then another whenever the scroll bar reports less than a viewport's height left
 * below.
 */
#include "card_column_baseline.h"

#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/feedback/feedback_detail_controller.h"

namespace bench {

namespace {

using app::FeedbackType;
using app::feedbackTypeFromWire;

constexpr int kPadding = 16;
constexpr int kGap = 8;
constexpr int kTopRow = 20;
constexpr int kBodyPx = 14;
constexpr int kCaptionPx = 12;
constexpr int kTagWidth = 64;

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
  QFont font = base;
  font.setPixelSize(px);
  font.setWeight(weight);
  return font;
}

// A suggestion leaves the switch and shares the final return, so a value that matches no case also
// gets the suggestion label.
QString typeLabel(int64_t wire) {
  switch (feedbackTypeFromWire(wire)) {
    case FeedbackType::fault: return keyText("feedbackTypeFault");
    case FeedbackType::other: return keyText("feedbackTypeOther");
    case FeedbackType::suggestion: break;
  }
  return keyText("feedbackTypeSuggestion");
}

int lineHeight(const QFont& font) { return QFontMetrics(font).lineSpacing(); }

}  // namespace

BaselineCard::BaselineCard(const app::CommonFeedbackListController::Summary& summary, QWidget* parent)
    : QFrame(parent),
      type_(typeLabel(summary.type())),
      status_(keyText(summary.replied() ? "feedbackStatusReplied" : "feedbackStatusPending")),
      content_(QString::fromStdString(summary.content())),
      date_(app::feedbackListDate(QString::fromStdString(summary.createdat()))),
      check_(keyText("check")),
      replied_(summary.replied()) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The height comes from heightForWidth() and the column may not stretch it; spare height goes to
  // the stretch at the column's end.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  new tolm::FocusRing(this, this, static_cast<int>(tolm::TolmTheme::radius.medium()));
}

// Returns one or two lines for the width and remembers them, since layout and painting ask for the
// same widths again and again. The content does not change after construction, so the width can
// serve as the key.
QStringList BaselineCard::contentLines(int width) const {
  if (auto held = linesByWidth_.constFind(width); held != linesByWidth_.constEnd()) return *held;
  QString text = content_;
  // QTextLayout breaks lines at the Unicode line separator, not at '\n'. One character replaces
  // one, so positions in the text stay the same.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QFont font = pixelFont(this->font(), kBodyPx, QFont::Normal);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The second line takes everything from its start to the end of the text, not just what the
    // layout put there; elidedText() adds the ellipsis only when that is too wide.
    if (i == 1) {
      // The rest of the text on the last line, cut with an ellipsis.
      QString rest = text.mid(line.textStart());
      // Later line breaks become spaces, because the rest is drawn as a single line.
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      const QString elided = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      lines << elided;
    } else {
      lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
  }
  layout.endLayout();
  // At least one line comes back, so the body of a card is never less than one line high.
  if (lines.isEmpty()) lines << QString();
  // Keeps the cache small while a window is resized: with nine widths held, the next new one
  // empties it first and is then stored alone.
  if (linesByWidth_.size() > 8) linesByWidth_.clear();
  linesByWidth_.insert(width, lines);
  return lines;
}

// Adds up the same rows that paintEvent() walks through with y; a change to one needs the same
// change in the other. With two body lines of 17 px and a caption line of 15 px it gives 16 + 20 +
// 8 + 34 + 8 + 15 + 16 = 117.
int BaselineCard::heightForWidth(int width) const {
  // Keeps the layout width positive when the card is no wider than its two paddings.
  const int inner = std::max(1, width - 2 * kPadding);
  const int contentLines = static_cast<int>(this->contentLines(inner).size());
  return kPadding + kTopRow + kGap + contentLines * lineHeight(pixelFont(font(), kBodyPx, QFont::Normal)) + kGap +
         lineHeight(pixelFont(font(), kCaptionPx, QFont::Normal)) + kPadding;
}

QSize BaselineCard::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 320;
  return {width, heightForWidth(width)};
}

void BaselineCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = tolm::TolmTheme::radius.medium();
  const double border = tolm::TolmTheme::borderWidth.light();
  // A pen is centred on its path, so the box moves in by half the border to keep the whole stroke
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setPen(QPen(tolm::TolmTheme::colorBorder.assist(), border));
  painter.setBrush(tolm::TolmTheme::colorBg.bgDefault());
  painter.drawRoundedRect(box, radius, radius);

  const int inner = width() - 2 * kPadding;
  int y = kPadding;
  // Top row: the type at the start, the status tag at the end.
  const QFont typeFont = pixelFont(font(), kBodyPx, QFont::Medium);
  painter.setFont(typeFont);
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  // The type gets what the tag and the gap leave: in a card 400 px wide, 368 - 64 - 8 = 296 px. A
  // card too narrow for both gives it 0, not a negative width.
  const QRect typeRect(kPadding, y, std::max(0, inner - kTagWidth - kGap), kTopRow);
  painter.drawText(typeRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(typeFont).elidedText(type_, Qt::ElideRight, typeRect.width()));
  const QRectF tag(width() - kPadding - kTagWidth, y, kTagWidth, kTopRow);
  const double small = tolm::TolmTheme::radius.small();
  painter.setPen(Qt::NoPen);
  painter.setBrush(replied_ ? tolm::TolmTheme::colorBg.success() : tolm::TolmTheme::colorBg.warning());
  painter.drawRoundedRect(tag, small, small);
  const QFont captionFont = pixelFont(font(), kCaptionPx, QFont::Normal);
  painter.setFont(captionFont);
  painter.setPen(tolm::TolmTheme::colorFg.inverse());
  // The 4 px taken off each side match the kTagWidth - 8 used for eliding.
  painter.drawText(tag.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                   QFontMetrics(captionFont).elidedText(status_, Qt::ElideRight, kTagWidth - 8));
  y += kTopRow + kGap;

  // The content, two lines at most.
  const QFont bodyFont = pixelFont(font(), kBodyPx, QFont::Normal);
  painter.setFont(bodyFont);
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  const int bodyLine = lineHeight(bodyFont);
  // For a card wider than its paddings this is the width heightForWidth() used, so the lines
  // usually come from the cache and fill the height reserved for them.
  for (const QString& line : contentLines(inner)) {
    painter.drawText(QRect(kPadding, y, inner, bodyLine), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += bodyLine;
  }
  y += kGap;

  // Footer: the date takes the free width, "check" sits at the end.
  const QFont checkFont = pixelFont(font(), kCaptionPx, QFont::Medium);
  const int checkWidth = QFontMetrics(checkFont).horizontalAdvance(check_);
  const int footerLine = lineHeight(captionFont);
  painter.setFont(captionFont);
  painter.setPen(tolm::TolmTheme::colorFg.auxiliary());
  // "check" keeps its full width and the date is the one to shrink, down to 0.
  const int dateWidth = std::max(0, inner - checkWidth - kGap);
  painter.drawText(QRect(kPadding, y, dateWidth, footerLine), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(captionFont).elidedText(date_, Qt::ElideRight, dateWidth));
  painter.setFont(checkFont);
  painter.setPen(tolm::TolmTheme::colorFg.brand());
  painter.drawText(QRect(width() - kPadding - checkWidth, y, checkWidth, footerLine), Qt::AlignRight | Qt::AlignVCenter,
                   check_);
}

BaselineCardColumn::BaselineCardColumn(std::vector<app::CommonFeedbackListController::Summary> threads,
                                       QWidget* parent)
    : QScrollArea(parent), threads_(std::move(threads)) {
  // Lets the column follow the viewport's width, so the cards are laid out again for each new
  // width.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget;
  column_ = new QVBoxLayout(column);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);
  // The stretch stays the last item; it holds a short list at the top, and appendBatch() inserts
  // in front of it.
  column_->addStretch(1);
  setWidget(column);
  appendBatch();
  // With a maximum of 5000, a value of 4300 and a viewport 760 px high, 700 px are left, so the
  // next batch is made.
  auto more = [this] {
    QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() - bar->value() < viewport()->height()) appendBatch();
  };
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, more);
  // A change of range matters as well as scrolling: a taller window or a list shorter than the
  // viewport can need more cards without the value moving.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, more);
}

// made_ is both the number of cards built and the index of the next thread. With 250 threads the
// calls leave it at 100, 200 and 250, and further calls return at once.
void BaselineCardColumn::appendBatch() {
  if (made_ >= threads_.size()) return;
  const std::size_t end = std::min(threads_.size(), made_ + 100);
  for (; made_ < end; ++made_) column_->insertWidget(column_->count() - 1, new BaselineCard(threads_[made_], widget()));
}

}  // namespace bench
