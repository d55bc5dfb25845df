#pragma once

#include <vector>

#include <QLayout>

namespace tolm {

// The button set's wrapping run: items left to right, wrapping into runs of the
// available width; `spacing` between items and between runs. Runs are aligned by
// `runAlign` ("start", "end", "center", "between", "around") and items within a run
// by `crossAlign` (Qt::AlignTop, AlignBottom or AlignVCenter).
class MButtonSetFlowLayout : public QLayout {
 public:
  enum class RunAlign { start, end, center, between, around };

  MButtonSetFlowLayout(double spacing, RunAlign runAlign, Qt::Alignment crossAlign);
  ~MButtonSetFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
  double gap_;
  RunAlign runAlign_;
  Qt::Alignment crossAlign_;
};

}  // namespace tolm
