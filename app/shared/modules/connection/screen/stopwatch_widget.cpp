/*
 * Each refresh asks for the connected-at time again and passes it with the wall clock to
 * stopwatchText, so a late or missed tick causes no drift. The timer, the return to the front and
 * a start all go through syncNow, and show alone decides what the label displays.
 */
#include "app/shared/modules/connection/screen/stopwatch_widget.h"

#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/modules/connection/screen/connection_screen_texts.h"

namespace connection {

StopwatchWidget::StopwatchWidget(bool isRunning, std::function<int64_t()> connectedAtMs, QWidget* parent)
    : QLabel(parent), running_(isRunning), connectedAtMs_(std::move(connectedAtMs)) {
  lifecycle_ = appui::appLifecycle().listen([this](appui::AppLifecycleState state) {
    if (state == appui::AppLifecycleState::resumed) syncNow();
  });
  syncNow();
  startTimer();
  QLabel::setText(running_ ? elapsed_ : QString());
}

// Both callbacks capture this, so they are cancelled before the widget goes.
StopwatchWidget::~StopwatchWidget() {
  lifecycle_.cancel();
  timer_.cancel();
}

void StopwatchWidget::startTimer() {
  // Drops the former timer first, so that repeated starts leave one tick a second.
  timer_.cancel();
  timer_ = kit::processClock().every(std::chrono::seconds(1), [this] { syncNow(); });
}

// While stopped the label is blank, yet elapsed_ still takes the text for elapsedText().
void StopwatchWidget::show(const QString& text) {
  if (text != elapsed_) elapsed_ = text;
  const QString shown = running_ ? elapsed_ : QString();
  if (QLabel::text() != shown) QLabel::setText(shown);
}

void StopwatchWidget::syncNow() {
  const int64_t at = connectedAtMs_ ? connectedAtMs_() : 0;
  show(stopwatchText(running_, at, kit::processClock().wallNowMs()));
}

void StopwatchWidget::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  if (running_) {
    syncNow();
    startTimer();
  } else {
    // running_ is already false here, so show() blanks the label and resets only the stored text.
    timer_.cancel();
    show(QStringLiteral("00:00:00"));
  }
}

}  // namespace connection
