#include "app/shared/modules/feedback/feedback_card_delegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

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

const FeedbackCardTexts* textsOf(const QModelIndex& index) {
  const auto* model = dynamic_cast<const FeedbackListModel*>(index.model());
  return model != nullptr && index.row() < model->rowCount() ? &model->card(index.row()) : nullptr;
}

const QStringList& linesOf(const FeedbackCardTexts& card, const QFont& base, int inner) {
  if (card.linesWidth != inner) {
    card.lines = FeedbackCardDelegate::contentLines(card.content, base, inner);
    card.linesWidth = inner;
  }
  return card.lines;
}

// The width a row takes: the view's, since rows span it.
int rowWidth(const QStyleOptionViewItem& option) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
  return option.rect.width() > 0 ? option.rect.width() : 320;
}

}  // namespace

QRect FeedbackCardDelegate::cardRect(const QRect& rowRect, int row) {
  return row > 0 ? rowRect.adjusted(0, kGapBetweenCards, 0, 0) : rowRect;
}

QStringList FeedbackCardDelegate::contentLines(const QString& content, const QFont& base, int width) {
  QString text = content;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const QFont font = pixelFont(base, kBodyPx, QFont::Normal);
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
  if (lines.isEmpty()) lines << QString();
  return lines;
}

int FeedbackCardDelegate::cardHeight(const FeedbackCardTexts& card, const QFont& base, int width) {
  const int inner = std::max(1, width - 2 * kPadding);
  const int count = static_cast<int>(linesOf(card, base, inner).size());
  return kPadding + kTopRow + kGap + count * lineHeight(pixelFont(base, kBodyPx, QFont::Normal)) + kGap +
         lineHeight(pixelFont(base, kCaptionPx, QFont::Normal)) + kPadding;
}

QSize FeedbackCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const FeedbackCardTexts* card = textsOf(index);
  if (card == nullptr) return {};
  const int width = std::max(1, rowWidth(option));
  const int above = index.row() > 0 ? kGapBetweenCards : 0;
  return {width, above + cardHeight(*card, option.font, width)};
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
  painter->translate(box.topLeft());
  painter->setRenderHint(QPainter::Antialiasing);
  const double radius = tolm::TolmTheme::radius.medium();
  const double border = tolm::TolmTheme::borderWidth.light();
  const QRectF frame = QRectF(0, 0, width, box.height()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter->setPen(QPen(tolm::TolmTheme::colorBorder.assist(), border));
  painter->setBrush(tolm::TolmTheme::colorBg.bgDefault());
  painter->drawRoundedRect(frame, radius, radius);

  const int inner = width - 2 * kPadding;
  int y = kPadding;
  // Top row: the type at the start, the status tag at the end.
  const QFont typeFont = pixelFont(option.font, kBodyPx, QFont::Medium);
  painter->setFont(typeFont);
  painter->setPen(tolm::TolmTheme::colorFg.defaultValue());
  const QRect typeRect(kPadding, y, std::max(0, inner - kTagWidth - kGap), kTopRow);
  painter->drawText(typeRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(typeFont).elidedText(card->type, Qt::ElideRight, typeRect.width()));
  const QRectF tag(width - kPadding - kTagWidth, y, kTagWidth, kTopRow);
  const double small = tolm::TolmTheme::radius.small();
  painter->setPen(Qt::NoPen);
  painter->setBrush(card->replied ? tolm::TolmTheme::colorBg.success() : tolm::TolmTheme::colorBg.warning());
  painter->drawRoundedRect(tag, small, small);
  const QFont captionFont = pixelFont(option.font, kCaptionPx, QFont::Normal);
  painter->setFont(captionFont);
  painter->setPen(tolm::TolmTheme::colorFg.inverse());
  painter->drawText(tag.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                    QFontMetrics(captionFont).elidedText(card->status, Qt::ElideRight, kTagWidth - 8));
  y += kTopRow + kGap;

  // The content, two lines at most.
  const QFont bodyFont = pixelFont(option.font, kBodyPx, QFont::Normal);
  painter->setFont(bodyFont);
  painter->setPen(tolm::TolmTheme::colorFg.defaultValue());
  const int bodyLine = lineHeight(bodyFont);
  for (const QString& line : linesOf(*card, option.font, std::max(1, inner))) {
    painter->drawText(QRect(kPadding, y, inner, bodyLine), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += bodyLine;
  }
  y += kGap;

  // Footer: the date takes the free width, "check" sits at the end.
  const QString& checkText = static_cast<const FeedbackListModel*>(index.model())->checkText();
  const QFont checkFont = pixelFont(option.font, kCaptionPx, QFont::Medium);
  const int checkWidth = QFontMetrics(checkFont).horizontalAdvance(checkText);
  const int footerLine = lineHeight(captionFont);
  painter->setFont(captionFont);
  painter->setPen(tolm::TolmTheme::colorFg.auxiliary());
  const int dateWidth = std::max(0, inner - checkWidth - kGap);
  painter->drawText(QRect(kPadding, y, dateWidth, footerLine), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(captionFont).elidedText(card->date, Qt::ElideRight, dateWidth));
  painter->setFont(checkFont);
  painter->setPen(tolm::TolmTheme::colorFg.brand());
  painter->drawText(QRect(width - kPadding - checkWidth, y, checkWidth, footerLine), Qt::AlignRight | Qt::AlignVCenter,
                    checkText);
  painter->restore();
}

}  // namespace app
