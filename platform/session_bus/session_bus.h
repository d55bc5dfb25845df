// The user's session bus. Qt's accessibility bridge connects to it on the main
// thread without a bound, and qtkeychain and GIO do the same elsewhere: a bus that
// accepts the connection and never answers would hold the window for ever. The
// start asks it once within a bound and, when it is silent, points the process at
// an address that fails at once.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it exists; empty: none.
std::string sessionBusAddress();

struct SessionBusAnswer {
  enum class State {
    none,      // no session bus known: nothing to ask
    answered,  // connected and said hello
    refused,   // failed at once; whoever asks next fails as fast
    silent,    // no answer within the bound
  };
  State state = State::none;
  std::string bus;     // "the session bus (socket /run/user/1000/bus)"
  std::string detail;  // for refused: why
};

// Connect, authenticate and hello within `limit`, then close: one round trip when
// the bus is well. Blocks the calling thread for at most `limit`.
SessionBusAnswer askSessionBus(std::chrono::milliseconds limit);

// Points this process's DBUS_SESSION_BUS_ADDRESS at an address whose connect is
// refused at once. Call before any thread or library reads the environment.
void turnSessionBusOff();

}  // namespace platform
