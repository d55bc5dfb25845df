// Switching the desktop's input-method framework to typing Latin letters (for a
// password typed while a Chinese input method is active), over D-Bus: Fcitx 5 on
// the session bus (its input context is deactivated, which selects the group's
// keyboard layout), else IBus on its own bus (the global engine "xkb:us::eng").
// A bus that cannot be reached, or does not answer in time, counts as no framework
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class LatinInputOutcome { switched, noFramework, refused };

struct LatinInputResult {
  LatinInputOutcome outcome = LatinInputOutcome::noFramework;
  std::string framework;  // "Fcitx 5" or "IBus"; empty when none answered
  std::string detail;     // the D-Bus error or what was missing
};

// Where the frameworks listen; an empty address: that bus is not there.
struct InputMethodBuses {
  std::string session;
  std::string ibus;
};

class LatinInputSwitch {
 public:
  virtual ~LatinInputSwitch() = default;
  // `done` runs once, after this returns, on the event loop of the thread that made
  // the switch; never once the switch is gone. Each framework gets 2 s, connect
  // included.
  virtual void switchToLatin(std::function<void(LatinInputResult)> done) = 0;
};

std::unique_ptr<LatinInputSwitch> makeDBusLatinInputSwitch(InputMethodBuses buses);

// This session's buses: DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus), and
// IBUS_ADDRESS, else the address IBus wrote for this display under
// $XDG_CONFIG_HOME/ibus/bus/.
InputMethodBuses desktopInputMethodBuses();

}  // namespace platform
