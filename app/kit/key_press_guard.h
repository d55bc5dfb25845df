// One action per key press, for the whole application.
//
// A held key sends its press again and again (auto-repeat). The keys that act
// (Enter, Return, Space, Select, Escape) act on the first press only: their repeats
// reach no control, so a held Enter presses a button once, sends a form once and
// never goes on into the dialog or page the first press opened. Text is still typed
// by a held key (Space in a text field, Enter in a text box of several lines), and
// keys that move (Tab, arrows) or delete still repeat.
//
// A key's release reaches only the control that took its press (or the controls
// round it), never a dialog or page that opened while the key was down.
#pragma once

#include <QObject>
#include <QPointer>

#include <unordered_map>

class QKeyEvent;
class QWidget;

namespace kit {

class KeyPressGuard final : public QObject {
 public:
  // Puts the guard on the running application once; later calls do nothing.
  static void install();
  static bool installed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit KeyPressGuard(QObject* parent);

  // The control each key now held was pressed on.
  std::unordered_map<int, QPointer<QWidget>> pressedOn_;
};

// True for keys whose press makes a control act.
bool isActingKey(const QKeyEvent& event);

}  // namespace kit
