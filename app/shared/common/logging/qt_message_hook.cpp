/*
 * Filters Qt's messages, puts the current route in front of those that pass and hands them to the
 * earlier handler. Qt may call the handler from any thread that logs, so the switch is atomic and
 * the route sits behind a mutex.
 */
#include "app/shared/common/logging/qt_message_hook.h"

#include <QtGlobal>
#include <atomic>
#include <mutex>

namespace app {

namespace {

std::atomic<bool> gSilenced{false};
QtMessageHandler gPrevious = nullptr;

std::mutex& routeMutex() {
  static std::mutex mutex;
  return mutex;
}

QString& currentRoute() {
  static QString route;
  return route;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (gSilenced.load(std::memory_order_relaxed) || isIgnoredToolkitError(message)) {
      return;
    }
  }
  // The route is copied so that the lock is released before the earlier handler runs; code called
  // from there can then log or set the route without a deadlock.
  QString route;
  {
    std::lock_guard lock(routeMutex());
    route = currentRoute();
  }
  QString composed = message;
  if (!route.isEmpty()) {
    composed = QStringLiteral("[route ") + route + QStringLiteral("] ") + message;
  }
  if (gPrevious != nullptr) {
    gPrevious(type, context, composed);
  }
}

}  // namespace

void installQtMessageHook() {
  const QtMessageHandler previous = qInstallMessageHandler(&handle);
  // A repeated install gets this handler back as the previous one; storing it would make it call
  // itself without end.
  if (previous != &handle) {
    gPrevious = previous;
  }
}

void setQtDiagnosticsSilenced(bool silenced) { gSilenced.store(silenced, std::memory_order_relaxed); }

bool qtDiagnosticsSilenced() { return gSilenced.load(std::memory_order_relaxed); }

void setQtDiagnosticsRoute(const QString& route) {
  std::lock_guard lock(routeMutex());
  currentRoute() = route;
}

bool isIgnoredToolkitError(QStringView message, QStringView stack) {
  for (const char16_t* word : {u"HttpException", u"Invalid statusCode", u"resolving an image codec", u"ImageCodec",
                               u"502", u"503", u"404", u"403"}) {
    if (message.contains(QStringView(word))) {
      return true;
    }
  }
  // The handler passes no stack, so these tests matter only to callers that supply one.
  return stack.contains(u"ImageProvider") || stack.contains(u"_loadAsync");
}

}  // namespace app
