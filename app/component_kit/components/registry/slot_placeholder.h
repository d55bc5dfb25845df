#pragma once

#include <QWidget>

namespace tolm {

// A grey rounded stand-in for a child component in previews.
class SlotPlaceholder : public QWidget {
 public:
  enum class Kind {
    width,   // the given width, the full available height
    square,  // 24 x 24
    height,  // the full available width, the given height
  };
  static constexpr int kSquareEdge = 24;

  SlotPlaceholder(Kind kind, int extent, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  int extent_;
};

}  // namespace tolm
