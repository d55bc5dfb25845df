// The process's Qt message handler. Qt's own diagnostics (and qDebug & co.) go to
// the handler that was in place before, composed with the current route, and
// nowhere else: never into the memory log or a log file. While logging is off they
// are silenced altogether; known harmless image and HTTP errors are always dropped.
#pragma once

#include <QString>
#include <QStringView>

namespace app {

// Installs the handler in front of the one in place; calling it again while it
// is installed changes nothing.
void installQtMessageHook();
// While silenced, every message except a fatal one is dropped.
void setQtDiagnosticsSilenced(bool silenced);
bool qtDiagnosticsSilenced();
// The route named in each diagnostic; the shell keeps it current.
void setQtDiagnosticsRoute(const QString& route);

// Errors that are expected noise (failed image loads, HTTP status errors).
bool isIgnoredToolkitError(QStringView message, QStringView stack = {});

}  // namespace app
