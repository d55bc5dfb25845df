// Whether the application is in front: unknown until the platform said so, then
// resumed (active), inactive or hidden. The shell feeds it from Qt's application
// state; tests set it directly.
#pragma once

#include "app/kit/observable.h"

namespace appui {

enum class AppLifecycleState { unknown, resumed, inactive, hidden };

// The process's lifecycle state; listeners hear every change.
kit::Observable<AppLifecycleState>& appLifecycle();
// Follows QGuiApplication's application state from now on (once per process).
void followQtApplicationState();

}  // namespace appui
