// How a route's page comes in: at once, or through a short cross-fade from a
// picture of what the window showed before, drawn over the new page (which takes
// pointer and keyboard input all along; the navigator gives it the keyboard as the
// fade starts). A page that is not whole at first (it waits for its data) keeps the
// picture at full strength over it, taking the pointer and the keyboard, until it is
// ready or kReadyWait has passed; then the fade runs and the page takes the keyboard. Once it has come in, the keyboard
// focus goes to the page's first control again, unless the focus has moved
// meanwhile to a control of the page (the user clicked one, or the page chose its
// own).
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>

#include <memory>

#include "app/kit/clock.h"
#include "app/kit/observable.h"
#include "app/kit/subscription.h"

class QWidget;

namespace kit {

class ClockAnimation;

enum class RouteTransition { instant, crossFade };

// Implemented by a page whose first look waits on its data.
class ReadyGate {
 public:
  virtual ~ReadyGate() = default;
  // Null or true: the page shows what it will show. Turns true once it does.
  virtual Observable<bool>* pageReady() = 0;
};

class PageTransition {
 public:
  static constexpr Duration kCrossFade{200};
  // The longest a page that is not ready is held behind the picture before.
  static constexpr Duration kReadyWait{2'000};

  // A null `from` brings the page in at once (its focus is placed on the next turn
  // of the loop, after the page has built its controls).
  // `name` (the route's) goes into the log line of a page that stays unready.
  PageTransition(Clock& clock, QWidget* host, QWidget* page, const QPixmap& from, const QString& name = {});
  // Takes the picture away; the focus is left where it is.
  ~PageTransition();
  PageTransition(const PageTransition&) = delete;
  PageTransition& operator=(const PageTransition&) = delete;

  bool isRunning() const;
  // The picture before is held at full strength while the page gets ready.
  bool isHolding() const { return holding_; }
  // The picture of the page before, while it fades; null otherwise.
  QWidget* overlay() const;
  // The picture's opacity now, 1 at the start and 0 at the end.
  double fadingOpacity() const;
  const ClockAnimation* animation() const { return animation_; }

 private:
  void finish();
  void release();

  QPointer<QWidget> page_;
  QPointer<QWidget> focusAtStart_;
  QPointer<QWidget> overlay_;
  ClockAnimation* animation_ = nullptr;  // owned by the overlay
  Subscription readyWatch_;
  Timer readyWait_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool holding_ = false;
  bool done_ = false;
};

// Set to true on a part of a page that is window chrome (a title bar): its
// controls never take the page's first focus.
inline constexpr const char* kWindowChromeProperty = "kitWindowChrome";

// Gives the keyboard focus to the first control of `page` in tab order, outside its
// window chrome; nothing when it has none.
void focusFirstControl(QWidget* page);

}  // namespace kit
