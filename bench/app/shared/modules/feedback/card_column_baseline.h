// The list body as it was before the delegate: one card widget per thread in a
// column inside a scroll area, made in batches of 100 as the end comes near. Kept
// only so the benchmark can show both in one run.
#pragma once

#include <QFrame>
#include <QHash>
#include <QScrollArea>
#include <QStringList>

#include <vector>

#include "app/shared/modules/feedback/feedback_list_controller.h"

class QVBoxLayout;

namespace bench {

class BaselineCard final : public QFrame {
 public:
  explicit BaselineCard(const app::CommonFeedbackListController::Summary& summary, QWidget* parent = nullptr);
  QStringList contentLines(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString type_, status_, content_, date_, check_;
  bool replied_ = false;
  mutable QHash<int, QStringList> linesByWidth_;
};

class BaselineCardColumn final : public QScrollArea {
 public:
  explicit BaselineCardColumn(std::vector<app::CommonFeedbackListController::Summary> threads,
                              QWidget* parent = nullptr);
  std::size_t made() const { return made_; }
  std::size_t total() const { return threads_.size(); }

 private:
  void appendBatch();

  std::vector<app::CommonFeedbackListController::Summary> threads_;
  QVBoxLayout* column_ = nullptr;
  std::size_t made_ = 0;
};

}  // namespace bench
