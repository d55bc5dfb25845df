#include "app/kit/page_transition.h"

#include "app/kit/focus_order.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include "app/kit/clock_animation.h"
#include "app/kit/loop.h"

namespace kit {
namespace {

// The picture of the page before, fading out over the new one. While held it takes
// the pointer and the keyboard, so nothing unseen underneath is used (and no focus
// ring of the page shows over it); fading it takes nothing.
class FadeOverlay final : public QWidget {
 public:
  FadeOverlay(QWidget* host, const QPixmap& picture, ClockAnimation*& animation, Clock& clock, bool hold)
      : QWidget(host), picture_(picture), held_(hold) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !hold);
    setFocusPolicy(hold ? Qt::StrongFocus : Qt::NoFocus);
    animation = new ClockAnimation(clock, PageTransition::kCrossFade, easeOut(), this);
    animation_ = animation;
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    if (hold) {
      animation->jumpTo(1.0);
    } else {
      animation->run(1.0, 0.0);
    }
    setGeometry(host->rect());
    raise();
    show();
  }
  void fade() {
    held_ = false;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    animation_->run(1.0, 0.0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(animation_->currentValue().toDouble());
    painter.drawPixmap(0, 0, picture_);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (held_) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool focusNextPrevChild(bool next) override { return held_ || QWidget::focusNextPrevChild(next); }

 private:
  QPixmap picture_;
  ClockAnimation* animation_ = nullptr;
  bool held_ = false;
};

}  // namespace

PageTransition::PageTransition(Clock& clock, QWidget* host, QWidget* page, const QPixmap& from, const QString& name)
    : page_(page) {
  // Where Qt put the focus when the old page went (maybe a title-bar button).
  if (page != nullptr) focusAtStart_ = page->window()->focusWidget();
  if (host == nullptr || from.isNull()) {
    post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) finish();
    });
    return;
  }
  auto* gate = dynamic_cast<ReadyGate*>(page);
  Observable<bool>* ready = gate != nullptr ? gate->pageReady() : nullptr;
  holding_ = ready != nullptr && !ready->value();
  auto* overlay = new FadeOverlay(host, from, animation_, clock, holding_);
  overlay_ = overlay;
  QObject::connect(animation_, &QAbstractAnimation::finished, overlay, [this] { finish(); });
  if (!holding_) return;
  overlay->setFocus(Qt::OtherFocusReason);
  // Whatever hands the focus on meanwhile (an overlay that goes, Qt's chain, a
  // rebuild's hand-back) must not reach the unseen page: it comes back here.
  QObject::connect(qApp, &QApplication::focusChanged, overlay, [this, overlay](QWidget*, QWidget* now) {
    if (holding_ && now != nullptr && page_ && page_->isAncestorOf(now)) overlay->setFocus(Qt::OtherFocusReason);
  });
  readyWatch_ = ready->listen([this](bool now) {
    if (now) release();
  });
  readyWait_ = clock.after(kReadyWait, [this, name] {
    qWarning("page transition: page %s not ready after %lld ms, shown as it is", qUtf8Printable(name),
             static_cast<long long>(kReadyWait.count()));
    release();
  });
}

void PageTransition::release() {
  if (!holding_) return;
  holding_ = false;
  readyWatch_.cancel();
  readyWait_.cancel();
  auto* overlay = static_cast<FadeOverlay*>(overlay_.data());
  if (overlay == nullptr) return;
  // The page takes the keyboard as its fade starts, as every fading page does.
  const bool hadKeyboard = overlay->hasFocus();
  overlay->fade();
  if (hadKeyboard && page_) focusEntry(page_.data());
}

PageTransition::~PageTransition() {
  readyWatch_.cancel();
  readyWait_.cancel();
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
  holding_ = false;
  readyWatch_.cancel();
  readyWait_.cancel();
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
