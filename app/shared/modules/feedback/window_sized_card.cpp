#include "app/shared/modules/feedback/window_sized_card.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/kit/clock.h"

namespace app {

namespace {
// The modal layer's and the dialog frame's margins: 16 on every side each, and 20
// above and below inside the frame.
constexpr int kHorizontalFrame = 64;
constexpr int kVerticalFrame = 72;
}  // namespace

WindowSizedCard::WindowSizedCard(tolm::MModal* card, QWidget* parent) : QWidget(parent), card_(card) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_->setParent(this);
  layout->addWidget(card_);
}

void WindowSizedCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  if (top != watched_) {
    if (watched_ != nullptr) watched_->removeEventFilter(this);
    watched_ = top;
    if (watched_ != this) watched_->installEventFilter(this);
  }
  offerWindowSpace();
  // Once the card has laid its parts out, measure the body again.
  settle_ = kit::processClock().after(kit::Duration::zero(), [this] { offerWindowSpace(); });
}

bool WindowSizedCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::Resize) offerWindowSpace();
  return QWidget::eventFilter(watched, event);
}

void WindowSizedCard::offerWindowSpace() {
  if (watched_ == nullptr || watched_ == this) return;
  const int availableHeight = std::max(0, watched_->height() - kVerticalFrame);
  card_->setAvailableSize(std::max(0, watched_->width() - kHorizontalFrame), availableHeight);
  // The card measures its body at its own inner width; laid out, a wrapped body can
  // need a little more. Grow the card by that, within the window.
  QScrollArea* scroll = card_->bodyScrollArea();
  QWidget* body = scroll != nullptr ? scroll->widget() : nullptr;
  if (body == nullptr || !body->hasHeightForWidth() || scroll->viewport()->width() <= 0) return;
  const int needed = body->heightForWidth(scroll->viewport()->width()) - scroll->viewport()->height();
  if (needed <= 0) return;
  const int grown = std::min(card_->height() + needed, availableHeight);
  scroll->setMaximumHeight(scroll->maximumHeight() + (grown - card_->height()));
  card_->setFixedHeight(grown);
}

}  // namespace app
