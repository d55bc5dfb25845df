// The unread marker of notices: a 7 by 7 red dot.
#pragma once

#include <QWidget>

namespace app {

class EventNoticeDot : public QWidget {
 public:
  static constexpr int kSize = 7;
  explicit EventNoticeDot(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app
