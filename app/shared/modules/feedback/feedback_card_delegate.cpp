/*
 * Sizes and paints feedback rows, both relying on results cached in the model's card texts.
 * sizeHint gets its height from cardHeight, which counts lines without building them; paint builds
 * the shortened, prepared texts when the card's width differs from the last one drawn, then places
 * them. partsOf supplies the content and status rectangles to paint as well as to cardParts, so
 * reported positions match drawn ones. linesIn and lineCountIn must agree, or the drawn lines
 * would not fill the height reserved for them.
 */
#include "app/shared/modules/feedback/feedback_card_delegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>

#include <algorithm>
#include <optional>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/modules/feedback/feedback_list_model.h"

namespace app {

namespace {

constexpr int kPadding = 16;
constexpr int kGap = 8;
constexpr int kTopRow = 20;
constexpr int kBodyPx = 14;
constexpr int kCaptionPx = 12;
constexpr int kTagWidth = 64;

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
  QFont font = base;
  font.setPixelSize(px);
  font.setWeight(weight);
  return font;
}

int lineHeight(const QFont& font) { return QFontMetrics(font).lineSpacing(); }

// An index without a model, a model of another type or a row past the end gives null, and
// sizeHint, paint and cardParts each answer that case before using the card.
const FeedbackCardTexts* textsOf(const QModelIndex& index) {
  const auto* model = dynamic_cast<const FeedbackListModel*>(index.model());
  return model != nullptr && index.row() < model->rowCount() ? &model->card(index.row()) : nullptr;
}


// Plain text keeps characters such as "<" from being read as markup. prepare() does the layout
// now, and drawing can reuse it only with the same font, which is why paint sets the matching font
// before each drawStaticText.
QStaticText laidOut(const QString& text, const QFont& font) {
  QStaticText laid(text);
  laid.setTextFormat(Qt::PlainText);
  laid.prepare(QTransform(), font);
  return laid;
}

// Where drawText(rect, Qt::AlignVCenter | horizontal, text) puts a one-line text: its
// line (as tall as the tallest font it uses) centred in the rectangle.
QPointF placed(const QRectF& rect, const QStaticText& text, Qt::Alignment horizontal) {
  // A text 16 high in a rectangle 20 high starts 2 below its top; aligned right, a text 30 wide in
  // a rectangle 50 wide starts 20 from its left.
  const QSizeF size = text.size();
  double x = rect.left();
  if (horizontal & Qt::AlignRight) x += rect.width() - size.width();
  else if (horizontal & Qt::AlignHCenter) x += (rect.width() - size.width()) / 2;
  return {x, rect.top() + (rect.height() - size.height()) / 2};
}

// The width a row takes: the view's, since rows span it.
int rowWidth(const QStyleOptionViewItem& option) {
  // The fallback of 320 serves only when there is neither an item view nor a rectangle with a
  // positive width.
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
  return option.rect.width() > 0 ? option.rect.width() : 320;
}

}  // namespace

QRect FeedbackCardDelegate::cardRect(const QRect& rowRect, int row) {
  // Takes off the gap that sizeHint adds: in row 1, a row 116 high holds a card 100 high that
  // starts 16 lower.
  return row > 0 ? rowRect.adjusted(0, kGapBetweenCards, 0, 0) : rowRect;
}

namespace {

// Without a line break, a text takes one line when it fits without its trailing
// spaces (they hang past the end) and two otherwise: one measure, no line breaking.
std::optional<int> lineCountAtAGlance(const QString& content, const QFont& font, int width) {
  // Nullopt sends the caller to a real layout, since a break can give even a short text a second
  // line.
  for (const QChar c : content)
    if (c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return std::nullopt;
  // The answer 2 means two or more, which is enough because nothing past the second line is drawn.
  // An empty text measures 0 and counts as one line.
  qsizetype end = content.size();
  while (end > 0 && content.at(end - 1).isSpace()) --end;
  return QFontMetrics(font).horizontalAdvance(content.left(end)) <= width ? 1 : 2;
}

QStringList linesIn(const QString& content, const QFont& font, int width) {
  if (lineCountAtAGlance(content, font, width) == 1) return {content.trimmed()};
  QString text = content;
  // QTextLayout breaks lines at LineSeparator, not at a newline character.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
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
    // The second line takes everything from its start, not just its own part, so that elidedText
    // can tell whether text is left over; a rest that fits comes back uncut.
    if (i == 1) {
      // The rest of the text on the last line, cut with an ellipsis.
      QString rest = text.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    } else {
      lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
  }
  layout.endLayout();
  // At least one line is returned, matching the minimum of 1 in lineCountIn.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

// How many lines linesIn gives, without cutting the last.
int lineCountIn(const QString& content, const QFont& font, int width) {
  // Uses the same quick test, wrap mode and limit of two as linesIn; a change to one of them
  // belongs in both functions.
  if (const std::optional<int> count = lineCountAtAGlance(content, font, width)) return *count;
  // Line breaks of the text's own: broken as for drawing, without the ellipsis.
  QString text = content;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  int count = 0;
  layout.beginLayout();
  for (; count < 2; ++count) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
  }
  layout.endLayout();
  return std::max(1, count);
}

}  // namespace

// A static method has no access to the cached fonts, so it builds the body font with the same size
// and weight as fontsFor does. `width` is the text's width, with the card's padding already taken
// off.
QStringList FeedbackCardDelegate::contentLines(const QString& content, const QFont& base, int width) {
  return linesIn(content, pixelFont(base, kBodyPx, QFont::Normal), width);
}

// The reference points into fonts_, whose contents are replaced when a later call brings a
// different base font.
const FeedbackCardDelegate::Fonts& FeedbackCardDelegate::fontsFor(const QFont& base) const {
  if (!fonts_ || fonts_->base != base) {
    Fonts fonts;
    fonts.base = base;
    fonts.type = pixelFont(base, kBodyPx, QFont::Medium);
    fonts.caption = pixelFont(base, kCaptionPx, QFont::Normal);
    fonts.body = pixelFont(base, kBodyPx, QFont::Normal);
    fonts.check = pixelFont(base, kCaptionPx, QFont::Medium);
    fonts.bodyLine = lineHeight(fonts.body);
    fonts.captionLine = lineHeight(fonts.caption);
    fonts_ = std::move(fonts);
  }
  return *fonts_;
}

// The card is const, yet its `lines`, `height` and `heightWidth` are written as a cache; partsOf
// reads `lines` afterwards.
int FeedbackCardDelegate::cardHeight(const FeedbackCardTexts& card, const Fonts& fonts, int width) const {
  // The list asks for every row's height at each layout; a row is measured once per width.
  if (card.heightWidth != width) {
    // The floor of 1 keeps the measuring width positive when the card is no wider than its two
    // paddings, 32 pixels.
    const int inner = std::max(1, width - 2 * kPadding);
    card.lines = lineCountIn(card.content, fonts.body, inner);
    // Apart from the text lines this adds up to 16 + 20 + 8 + 8 + 16 = 68; two body lines of 17
    // and a caption line of 15 make it 117.
    card.height = kPadding + kTopRow + kGap + card.lines * fonts.bodyLine + kGap + fonts.captionLine + kPadding;
    card.heightWidth = width;
  }
  return card.height;
}

FeedbackCardDelegate::CardParts FeedbackCardDelegate::partsOf(const FeedbackCardTexts& card, const Fonts& fonts,
                                                             int width) const {
  // Called for its side effect: `card.lines` must belong to this width before the content
  // rectangle is built from it.
  cardHeight(card, fonts, width);
  const int inner = std::max(0, width - 2 * kPadding);
  // At width 300 the content starts at (16, 44) and is 268 wide, and the tag starts at x = 300 -
  // 16 - 64 = 220.
  return {QRect(kPadding, kPadding + kTopRow + kGap, inner, card.lines * fonts.bodyLine),
          QRect(width - kPadding - kTagWidth, kPadding, kTagWidth, kTopRow)};
}

FeedbackCardDelegate::CardParts FeedbackCardDelegate::cardParts(const QModelIndex& index, const QFont& base,
                                                                int width) const {
  const FeedbackCardTexts* card = textsOf(index);
  return card != nullptr ? partsOf(*card, fontsFor(base), width) : CardParts{};
}

QSize FeedbackCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const FeedbackCardTexts* card = textsOf(index);
  if (card == nullptr) return {};
  const int width = std::max(1, rowWidth(option));
  // The gap stays out of the cached height, so that height does not depend on the card's place in
  // the list.
  const int above = index.row() > 0 ? kGapBetweenCards : 0;
  return {width, above + cardHeight(*card, fontsFor(option.font), width)};
}

void FeedbackCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const FeedbackCardTexts* card = textsOf(index);
  if (card == nullptr) return;
  const QRect box = cardRect(option.rect, index.row());
  const int width = box.width();
  painter->save();
  // The border's soft edge stays inside the card, as it did on a card widget.
  painter->setClipRect(box, Qt::IntersectClip);
  // From here on positions count from the card's top left, the origin partsOf uses.
  painter->translate(box.topLeft());
  painter->setRenderHint(QPainter::Antialiasing);
  const double radius = tolm::TolmTheme::radius.medium();
  const double border = tolm::TolmTheme::borderWidth.light();
  // A stroke is centred on its path, so half its width is taken off each side: a border of 1 runs
  // at 0.5 and stays within the card.
  const QRectF frame = QRectF(0, 0, width, box.height()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter->setPen(QPen(tolm::TolmTheme::colorBorder.assist(), border));
  painter->setBrush(tolm::TolmTheme::colorBg.bgDefault());
  painter->drawRoundedRect(frame, radius, radius);

  const int inner = width - 2 * kPadding;
  const Fonts& fonts = fontsFor(option.font);
  const QFont& typeFont = fonts.type;
  const QFont& captionFont = fonts.caption;
  const QFont& bodyFont = fonts.body;
  const QFont& checkFont = fonts.check;
  // textsOf has already checked the model's type with a dynamic_cast, so a static one is enough.
  const auto* model = static_cast<const FeedbackListModel*>(index.model());
  // Leaves room for the tag and a gap: at width 300 the type gets 268 - 64 - 8 = 196 pixels.
  const QRect typeRect(kPadding, kPadding, std::max(0, inner - kTagWidth - kGap), kTopRow);
  // Texts are laid out once per card width; a frame only draws them.
  if (card->drawnWidth != width) {
    // Measured before the date is shortened, because the date gets only the width that the check
    // text and a gap leave.
    card->checkWidth = QFontMetrics(checkFont).horizontalAdvance(model->checkText());
    const int dateWidth = std::max(0, inner - card->checkWidth - kGap);
    card->drawnType =
        laidOut(QFontMetrics(typeFont).elidedText(card->type, Qt::ElideRight, typeRect.width()), typeFont);
    // The 8 pixels are the inset of 4 on either side with which the status is placed in its tag
    // below.
    card->drawnStatus =
        laidOut(QFontMetrics(captionFont).elidedText(card->status, Qt::ElideRight, kTagWidth - 8), captionFont);
    card->drawnCheck = laidOut(model->checkText(), checkFont);
    card->drawnDate = laidOut(QFontMetrics(captionFont).elidedText(card->date, Qt::ElideRight, dateWidth), captionFont);
    card->drawnLines.clear();
    for (const QString& line : linesIn(card->content, bodyFont, std::max(1, inner)))
      card->drawnLines.push_back(laidOut(line, bodyFont));
    // Set once all the texts above are made, so a matching width means a complete set.
    card->drawnWidth = width;
  }
  const int checkWidth = card->checkWidth;
  // Worked out again on every paint because only the check text's width is kept in the card.
  const int dateWidth = std::max(0, inner - checkWidth - kGap);

  // The parts the window's inspection names are placed where it says they are.
  const CardParts parts = partsOf(*card, fonts, width);
  // Top row: the type at the start, the status tag at the end.
  painter->setFont(typeFont);
  painter->setPen(tolm::TolmTheme::colorFg.defaultValue());
  painter->drawStaticText(placed(typeRect, card->drawnType, Qt::AlignLeft), card->drawnType);
  const QRectF tag(parts.status);
  const double small = tolm::TolmTheme::radius.small();
  painter->setPen(Qt::NoPen);
  painter->setBrush(card->replied ? tolm::TolmTheme::colorBg.success() : tolm::TolmTheme::colorBg.warning());
  painter->drawRoundedRect(tag, small, small);
  painter->setFont(captionFont);
  painter->setPen(tolm::TolmTheme::colorFg.inverse());
  painter->drawStaticText(placed(tag.adjusted(4, 0, -4, 0), card->drawnStatus, Qt::AlignHCenter),
                          card->drawnStatus);

  // The content, two lines at most.
  int y = parts.content.top();
  painter->setFont(bodyFont);
  painter->setPen(tolm::TolmTheme::colorFg.defaultValue());
  const int bodyLine = fonts.bodyLine;
  for (const QStaticText& line : card->drawnLines) {
    painter->drawStaticText(placed(QRect(kPadding, y, inner, bodyLine), line, Qt::AlignLeft), line);
    y += bodyLine;
  }
  // Uses the same line height and gaps as cardHeight. With two lines of 17 the footer starts at 44
  // + 34 + 8 = 86, and its 15 pixels and the bottom padding end at 117.
  y += kGap;

  // Footer: the date takes the free width, "check" sits at the end.
  const int footerLine = fonts.captionLine;
  painter->setFont(captionFont);
  painter->setPen(tolm::TolmTheme::colorFg.auxiliary());
  painter->drawStaticText(placed(QRect(kPadding, y, dateWidth, footerLine), card->drawnDate, Qt::AlignLeft),
                          card->drawnDate);
  painter->setFont(checkFont);
  painter->setPen(tolm::TolmTheme::colorFg.brand());
  painter->drawStaticText(
      placed(QRect(width - kPadding - checkWidth, y, checkWidth, footerLine), card->drawnCheck, Qt::AlignRight),
      card->drawnCheck);
  // Undoes the clip, the translation and the pens, since the view goes on to draw other rows with
  // the same painter.
  painter->restore();
}

}  // namespace app
