/*
 * Translates Qt's application state into one process-wide observable, which stays unknown until
 * followQtApplicationState() or a direct set gives it a value.
 */
#include "app/shared/common/ui/context/app_lifecycle.h"

#include <QGuiApplication>

namespace appui {

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
      return AppLifecycleState::hidden;
  }
  return AppLifecycleState::unknown;
}

}  // namespace

kit::Observable<AppLifecycleState>& appLifecycle() {
  static kit::Observable<AppLifecycleState> state(AppLifecycleState::unknown);
  return state;
}

void followQtApplicationState() {
  static bool following = false;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a QGuiApplication the flag stays false, so a later call can still start following.
  if (following || !app) return;
  following = true;
  // The signal reports later changes only, so the present state is read once here.
  appLifecycle().set(fromQt(app->applicationState()));
  QObject::connect(app, &QGuiApplication::applicationStateChanged,
                   [](Qt::ApplicationState state) { appLifecycle().set(fromQt(state)); });
}

}  // namespace appui
