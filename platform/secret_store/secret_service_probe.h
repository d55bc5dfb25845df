// Whether the desktop's Secret Service answers on the session bus, and whether
// using it will bring up the keyring's unlock prompt: one question to the default
// collection ("Locked"), asked without Qt within a bound for connect and call
// together. A bus that takes the connection and never answers (a stopped bus
// daemon, a stopped keyring) costs the bound, not the library's minutes.
#pragma once

#include <chrono>
#include <string>

#include "platform/session_bus/session_bus.h"  // sessionBusAddress

namespace platform {

struct SecretServiceAnswer {
  enum class State {
    absent,     // no bus there, or no answer within the bound
    unlocked,   // the default collection is open: no prompt comes up
    mayPrompt,  // locked, no default collection yet, or another store behind the bus
  };
  State state = State::absent;
  std::string detail;  // for absent: what did not answer, and how long it was given
};

// Blocks the calling thread for at most `limit`. An empty `busAddress` (no session
// bus known) answers mayPrompt: the library may still find one on its own.
SecretServiceAnswer askSecretService(const std::string& busAddress, std::chrono::milliseconds limit);

}  // namespace platform
