// A row of fixed-size children that wraps onto further rows, with one gap between
// children and between rows.
#pragma once

#include <QWidget>

#include <vector>

namespace app {

class WrapRow final : public QWidget {
 public:
  explicit WrapRow(int gap, QWidget* parent = nullptr);
  void add(QWidget* child);
  void clear();
  const std::vector<QWidget*>& children() const { return children_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply) const;
  int gap_;
  std::vector<QWidget*> children_;
};

}  // namespace app
