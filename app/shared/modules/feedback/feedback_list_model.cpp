/*
 * Turns threads into ready-made card texts, batch by batch, and serves them to a list view through
 * item roles. The constructor makes the first batch and fetchMore() converts the next slice when
 * the view asks. cards_ mirrors the front part of threads_, so its size is both the row count and
 * the place where the next batch starts.
 */
#include "app/shared/modules/feedback/feedback_list_model.h"

#include <algorithm>

#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/feedback/feedback_detail_controller.h"
#include "app/shared/modules/feedback/feedback_detail_widget.h"

namespace app {

namespace {

QString keyText(const char* key) { return appui::translate(QString::fromLatin1(key)); }

}  // namespace

// A batch below 1 is raised to 1; otherwise fetchMore() would add nothing while canFetchMore()
// stayed true.
FeedbackListModel::FeedbackListModel(std::vector<CommonFeedbackListController::Summary> threads, int batch,
                                     QObject* parent)
    : QAbstractListModel(parent), threads_(std::move(threads)), batch_(std::max(1, batch)), check_(keyText("check")) {
  fetchMore({});
}

int FeedbackListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant FeedbackListModel::data(const QModelIndex& index, int role) const {
  // Checked against the rows handed out, not total(), because card() indexes without a check of
  // its own.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FeedbackCardTexts& c = card(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case ContentRole:
    case Qt::AccessibleDescriptionRole: return c.content;
    // What a screen reader says first, as the card widgets said it.
    case Qt::AccessibleTextRole: return QString(c.type + QLatin1Char(' ') + c.status);
    case IdRole: return c.id;
    case TypeRole: return c.type;
    case StatusRole: return c.status;
    case DateRole: return c.date;
    case RepliedRole: return c.replied;
    default: return {};
  }
}

Qt::ItemFlags FeedbackListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

bool FeedbackListModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && cards_.size() < threads_.size();
}

void FeedbackListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  const std::size_t first = cards_.size();
  // With 250 threads and a batch of 100, successive calls cover rows 0 to 99, 100 to 199 and 200
  // to 249.
  const std::size_t end = std::min(threads_.size(), first + static_cast<std::size_t>(batch_));
  // Qt takes the last row inclusively, hence the minus one. The check above ensures that at least
  // one row is added.
  beginInsertRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
  cards_.reserve(end);
  for (std::size_t i = first; i < end; ++i) {
    const CommonFeedbackListController::Summary& s = threads_[i];
    // Labels are translated here once, so a card keeps its wording until a new model is built.
    FeedbackCardTexts texts;
    texts.id = QString::fromStdString(s.id());
    texts.type = feedbackTypeLabel(s.type());
    texts.status = keyText(s.replied() ? "feedbackStatusReplied" : "feedbackStatusPending");
    texts.content = QString::fromStdString(s.content());
    texts.date = feedbackListDate(QString::fromStdString(s.createdat()));
    texts.replied = s.replied();
    cards_.push_back(std::move(texts));
  }
  endInsertRows();
}

}  // namespace app
