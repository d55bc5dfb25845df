#pragma once

// A read-only view of the window for a driver that works it with real pointer and
// keyboard events (scripts/run-client.sh --headless): where a control is, what a
// control says, and a picture of the screen. It never clicks or types itself and
// reaches no controller. Started only when ORBELAN_UI_INSPECT_SOCKET names a socket
// path; only the program's own user may connect. Requests are lines of at most 8 KiB.
// Rows that a view draws itself (tolm::DrawnRows) count as controls of their own.
//
// One request per line, one answer per line:
// A control's semantics identifier is its object name; its accessible name is what a
// screen reader says, never an identifier.
//
//   find <id>        "ok <x> <y> <w> <h>" of the visible control whose semantics
//                    identifier is <id>, or "none"; in the screen's own pixels, which the
//                    pointer moves in (Qt's coordinates times the screen's scale factor)
//   visible <id>     the same for the part of that control not hidden beyond an edge of
//                    what holds it (a menu that still grows, a list scrolled part-way)
//   findtext <text>  the same for a visible control showing exactly <text>
//   text <id>        "ok <texts>": the visible texts inside that control, joined by " | "
//   state <id>       "ok enabled" or "ok disabled", with " checked" for a ticked box or switch
//   access <id>      "ok <role> | <name> | <description>": what a screen reader says of
//                    the control (role "button", "switch", "check-box", "link", "tab",
//                    "text-field", "dialog", ..., with " checked"/" unchecked" when it
//                    can be ticked and " selected" for the chosen tab)
//   property <name> <id>  "ok <value>" of the control's own mark <name> ("orbelanState");
//                    only names that start with "orbelan"
//   texts            "ok <texts>": every visible text of the top windows
//   shot <path>      "ok" once a PNG of the screen is written to <path>, a new file in a
//                    folder of this user (an existing file or link there is left alone)
//   names <prefix>   "ok <ids>": the identifiers of the shown controls that start with <prefix>
//   window           "ok <native window id>" of the main window
//   faults           "ok" and, after it, each fault a user would see, separated by " ; ":
//                    "key <id> <text>" a shown text, tool tip or accessible description
//                    that is a translation key, not a text; "cut <id>" a control that the
//                    edge of its window cuts; "overlap <id> <id>" two controls drawn over
//                    each other; and from the accessibility tree, for each shown control
//                    a user reaches (focusable, or a button, field, link, tab, check
//                    box, menu item or dialog): "role <id>" for no role a screen reader
//                    names, "unnamed <id>" for no name, "idname <id> <name>" for an
//                    identifier as its name, "key <id> <key>" for a translation key
//   focus            "ok <id> ring" or "ok <id> no-ring": the control with keyboard focus
//                    and whether a focus ring is shown round it (the kit's ring, the
//                    mark "orbelanFocusRing" of a control that draws its own, or a thin
//                    blue outline the control paints round its edge); "none" without one
//   focusbox         "ok <x> <y> <w> <h>" of the control with keyboard focus, as find
//                    gives it, or "none" when no shown control has it

#include <QObject>
#include <QSet>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace runner {

class UiInspectServer final : public QObject {
 public:
  // `tableKeys` are the translation keys that are no text of any language: one of
  // them on the screen is a text that was never looked up.
  explicit UiInspectServer(QSet<QString> tableKeys, QObject* parent = nullptr);
  // False, with the reason, when the socket cannot be made. Something at `path` is
  // replaced only when it is a socket of this user that nobody listens on.
  bool listen(const QString& path, QString* error);
  // The answer to one request line (without its newline).
  QString answer(const QString& request) const;

 private:
  void accept();
  QSet<QString> tableKeys_;
  QLocalServer* server_ = nullptr;
};

// Starts the server when the environment asks for it; says on standard error why not.
void startUiInspectFromEnvironment(QObject* parent, QSet<QString> tableKeys);

}  // namespace runner
