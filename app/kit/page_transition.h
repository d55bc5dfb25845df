// How a route's page comes in: at once, or through a short cross-fade from a
// picture of what the window showed before, drawn over the new page (which takes
// pointer and keyboard input all along; the navigator gives it the keyboard as the
// fade starts). Once it has come in, the keyboard focus goes to the page's first
// control again, unless the focus has moved meanwhile to a control of the page (the
// user clicked one, or the page chose its own).
#pragma once

#include <QPixmap>
#include <QPointer>

#include <memory>

#include "app/kit/clock.h"

class QWidget;

namespace kit {

class ClockAnimation;

enum class RouteTransition { instant, crossFade };

class PageTransition {
 public:
  static constexpr Duration kCrossFade{200};

  // A null `from` brings the page in at once (its focus is placed on the next turn
  // of the loop, after the page has built its controls).
  PageTransition(Clock& clock, QWidget* host, QWidget* page, const QPixmap& from);
  // Takes the picture away; the focus is left where it is.
  ~PageTransition();
  PageTransition(const PageTransition&) = delete;
  PageTransition& operator=(const PageTransition&) = delete;

  bool isRunning() const;
  // The picture of the page before, while it fades; null otherwise.
  QWidget* overlay() const;
  // The picture's opacity now, 1 at the start and 0 at the end.
  double fadingOpacity() const;
  const ClockAnimation* animation() const { return animation_; }

 private:
  void finish();

  QPointer<QWidget> page_;
  QPointer<QWidget> focusAtStart_;
  QPointer<QWidget> overlay_;
  ClockAnimation* animation_ = nullptr;  // owned by the overlay
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool done_ = false;
};

// Set to true on a part of a page that is window chrome (a title bar): its
// controls never take the page's first focus.
inline constexpr const char* kWindowChromeProperty = "kitWindowChrome";

// Gives the keyboard focus to the first control of `page` in tab order, outside its
// window chrome; nothing when it has none.
void focusFirstControl(QWidget* page);

}  // namespace kit
