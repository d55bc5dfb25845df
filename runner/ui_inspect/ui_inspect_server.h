#pragma once

// A read-only view of the window for a driver that works it with real pointer and
// keyboard events (scripts/run-client.sh --headless): where a control is, what a
// control says, and a picture of the screen. It never clicks or types itself and
// reaches no controller. Started only when ORBELAN_UI_INSPECT_SOCKET names a socket
// path; only the program's own user may connect. Requests are lines of at most 8 KiB.
// Rows that a view draws itself (tolm::DrawnRows) count as controls of their own.
//
// One request per line, one answer per line:
//   find <id>        "ok <x> <y> <w> <h>" (screen coordinates) of the visible control
//                    whose semantics identifier is <id>, or "none"
//   findtext <text>  the same for a visible control showing exactly <text>
//   text <id>        "ok <texts>": the visible texts inside that control, joined by " | "
//   texts            "ok <texts>": every visible text of the top windows
//   shot <path>      "ok" once a PNG of the screen is written to <path>, a new file in a
//                    folder of this user (an existing file or link there is left alone)
//   window           "ok <native window id>" of the main window

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace runner {

class UiInspectServer final : public QObject {
 public:
  explicit UiInspectServer(QObject* parent = nullptr);
  // False, with the reason, when the socket cannot be made. Something at `path` is
  // replaced only when it is a socket of this user that nobody listens on.
  bool listen(const QString& path, QString* error);
  // The answer to one request line (without its newline).
  static QString answer(const QString& request);

 private:
  void accept();
  QLocalServer* server_ = nullptr;
};

// Starts the server when the environment asks for it; says on standard error why not.
void startUiInspectFromEnvironment(QObject* parent);

}  // namespace runner
