// Holds a dialog card and offers it the window's space (less the dialog frame's
// margins), so the card grows to its content instead of measuring itself by its
// own host, which only ever takes the card's size.
#pragma once

#include <QWidget>

#include "app/kit/clock.h"

namespace tolm {
class MModal;
}

namespace app {

class WindowSizedCard final : public QWidget {
 public:
  explicit WindowSizedCard(tolm::MModal* card, QWidget* parent = nullptr);
  tolm::MModal* card() const { return card_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void offerWindowSpace();
  tolm::MModal* card_;
  QWidget* watched_ = nullptr;
  kit::Timer settle_;
};

}  // namespace app
