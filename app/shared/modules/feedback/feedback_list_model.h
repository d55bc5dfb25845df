// The threads of the "my feedback" list as rows of a list model. Rows are handed out
// in batches as the view asks for more, so a long history opens at once and each
// batch costs only its own rows.
#pragma once

#include <QAbstractListModel>
#include <QStaticText>
#include <QString>

#include <vector>

#include "app/shared/modules/feedback/feedback_list_controller.h"

namespace app {

// One card's texts, made when its row is handed out.
struct FeedbackCardTexts {
  QString id;
  QString type;
  QString status;
  QString content;
  QString date;
  bool replied = false;
  // Sizing asks for the card's height at every layout of the list, painting for the
  // laid-out texts at every frame: both are kept for the last card width.
  mutable int heightWidth = -1;
  mutable int height = 0;
  mutable int lines = 1;
  mutable int drawnWidth = -1;
  mutable int checkWidth = 0;
  mutable QStaticText drawnType, drawnStatus, drawnDate, drawnCheck;
  mutable std::vector<QStaticText> drawnLines;
};

class FeedbackListModel final : public QAbstractListModel {
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    TypeRole,
    StatusRole,
    ContentRole,
    DateRole,
    RepliedRole,
  };

  explicit FeedbackListModel(std::vector<CommonFeedbackListController::Summary> threads, int batch,
                             QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  const FeedbackCardTexts& card(int row) const { return cards_[static_cast<std::size_t>(row)]; }
  int total() const { return static_cast<int>(threads_.size()); }
  // "check", the same on every card.
  const QString& checkText() const { return check_; }

 private:
  std::vector<CommonFeedbackListController::Summary> threads_;
  std::vector<FeedbackCardTexts> cards_;
  int batch_;
  QString check_;
};

}  // namespace app
