// Draws one thread of the "my feedback" list as a card: type and status on top, the
// content in at most two lines, the date and "check" below. Drawn at fixed pixel
// sizes, whatever the system's text scale. Rows after the first carry the gap above
// their card, so appending rows never changes the size of those before.
#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <optional>

namespace app {

struct FeedbackCardTexts;

class FeedbackCardDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kGapBetweenCards = 16;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The card within its row's rectangle (the gap above it left out).
  static QRect cardRect(const QRect& rowRect, int row);
  // The content as drawn: at most two lines, the second cut with an ellipsis.
  static QStringList contentLines(const QString& content, const QFont& base, int width);

  // Where a card's content lines and status tag are drawn, from the card's top left.
  struct CardParts {
    QRect content;
    QRect status;
  };
  CardParts cardParts(const QModelIndex& index, const QFont& base, int width) const;

 private:
  // The card's fonts at their fixed pixel sizes, made again only when the view's
  // font changes: sizing and painting ask for them for every row.
  struct Fonts {
    QFont base, type, caption, body, check;
    int bodyLine = 0, captionLine = 0;
  };
  const Fonts& fontsFor(const QFont& base) const;
  int cardHeight(const FeedbackCardTexts& card, const Fonts& fonts, int width) const;
  CardParts partsOf(const FeedbackCardTexts& card, const Fonts& fonts, int width) const;

  mutable std::optional<Fonts> fonts_;
};

}  // namespace app
