// The scrolling column of thread cards: a list view over FeedbackListModel drawn by
// FeedbackCardDelegate, so a long list costs only the rows on screen. A click on a
// card, or Enter or Space on the current one, opens the thread; arrows move between
// cards; more rows are asked for when the end comes within a view's height. The shown
// cards carry the identifiers a card widget would, for the window's inspection.
#pragma once

#include <QListView>
#include <QPointer>

#include <functional>
#include <vector>

#include "app/component_kit/core/drawn_rows.h"

namespace tolm {
class FocusRing;
}

namespace app {

class FeedbackListModel;

class FeedbackCardListView final : public QListView, public tolm::DrawnRows {
 public:
  // `onOpen` gets the id of the thread to open.
  FeedbackCardListView(FeedbackListModel* model, std::function<void(const QString&)> onOpen,
                       QWidget* parent = nullptr);

  // The card of a row in viewport coordinates (its row without the gap above).
  QRect cardRect(const QModelIndex& index) const;
  // The row whose card holds a viewport point; invalid over a gap or past the end.
  QModelIndex cardAt(const QPoint& point) const;
  FeedbackListModel* cards() const { return model_; }
  const tolm::FocusRing* focusRing() const { return ring_; }
  // Each shown card as "feedback.my_feedback.item" (labelled as screen readers hear
  // it) with its content and status tag inside.
  std::vector<tolm::DrawnNode> shownRows() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void updateGeometries() override;

 private:
  void open(const QModelIndex& index);
  void placeRing();
  void askForMoreNearTheEnd();

  FeedbackListModel* model_;
  std::function<void(const QString&)> onOpen_;
  // Stands where the current card is, so the kit's ring surrounds it.
  QWidget* ringBox_ = nullptr;
  tolm::FocusRing* ring_ = nullptr;
  QPersistentModelIndex pressed_;
  bool moreAsked_ = false;
};

}  // namespace app
