#include "app/kit/page_transition.h"

#include "app/kit/focus_order.h"

#include <QPainter>
#include <QWidget>

#include "app/kit/clock_animation.h"
#include "app/kit/loop.h"

namespace kit {
namespace {

// The picture of the page before, fading out over the new one; it never takes input.
class FadeOverlay final : public QWidget {
 public:
  FadeOverlay(QWidget* host, const QPixmap& picture, ClockAnimation*& animation, Clock& clock)
      : QWidget(host), picture_(picture) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    animation = new ClockAnimation(clock, PageTransition::kCrossFade, easeOut(), this);
    animation_ = animation;
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    animation->run(1.0, 0.0);
    setGeometry(host->rect());
    raise();
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(animation_->currentValue().toDouble());
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  ClockAnimation* animation_ = nullptr;
};

}  // namespace

PageTransition::PageTransition(Clock& clock, QWidget* host, QWidget* page, const QPixmap& from) : page_(page) {
  // Where Qt put the focus when the old page went (maybe a title-bar button).
  if (page != nullptr) focusAtStart_ = page->window()->focusWidget();
  if (host == nullptr || from.isNull()) {
    post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) finish();
    });
    return;
  }
  auto* overlay = new FadeOverlay(host, from, animation_, clock);
  overlay_ = overlay;
  QObject::connect(animation_, &QAbstractAnimation::finished, overlay, [this] { finish(); });
}

PageTransition::~PageTransition() {
  delete overlay_.data();
}

bool PageTransition::isRunning() const { return !done_; }

QWidget* PageTransition::overlay() const { return overlay_.data(); }

double PageTransition::fadingOpacity() const {
  return overlay_ && animation_ != nullptr ? animation_->currentValue().toDouble() : 0.0;
}

void PageTransition::finish() {
  if (done_) return;
  done_ = true;
  if (overlay_) {
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
    animation_ = nullptr;
  }
  QWidget* page = page_.data();
  if (page == nullptr || !page->isVisible()) return;
  QWidget* focused = page->window()->focusWidget();
  // Focus the user moved into the page stays; Qt's own pick of a title-bar button does not.
  bool onChrome = false;
  for (QWidget* w = focused; w != nullptr && w != page; w = w->parentWidget()) {
    if (w->property(kWindowChromeProperty).toBool()) onChrome = true;
  }
  if (focused != nullptr && focused != focusAtStart_ && page->isAncestorOf(focused) && !onChrome) return;
  focusEntry(page, Qt::TabFocusReason);
}

namespace {
bool inChrome(const QWidget* w, const QWidget* page) {
  for (; w != nullptr && w != page; w = w->parentWidget()) {
    if (w->property(kWindowChromeProperty).toBool()) return true;
  }
  return false;
}
}  // namespace

void focusFirstControl(QWidget* page) {
  if (page == nullptr) return;
  for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0 &&
        !inChrome(w, page)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

}  // namespace kit
