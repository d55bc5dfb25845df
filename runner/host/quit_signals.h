// SIGTERM and SIGINT end the event loop with 0, so that everything is destroyed and
// flushed on the way out as after a normal end.
#pragma once

class QObject;

namespace runner {

// Needs the application object; call once.
void quitOnTerminationSignals(QObject* parent);

}  // namespace runner
