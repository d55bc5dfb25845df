#pragma once

#include <optional>
#include <string>

namespace platform {

// Whether systemd runs this machine (it is PID 1); only then is there a
// service manager to ask.
bool systemdRuns();

// The unit file state ("enabled", "disabled", "masked", "static", ...) that
// systemd gives for `unit` over the system bus. nullopt when the bus or systemd
// cannot be reached or the unit is unknown; `failure` then says why when the bus
// could not be reached or it or systemd did not answer in time: the connect and
// the answer together get 200 ms, whatever the bus sends meanwhile.
std::optional<std::string> busUnitFileState(const std::string& unit, std::string* failure = nullptr);

}  // namespace platform
