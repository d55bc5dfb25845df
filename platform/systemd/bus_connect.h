#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>

namespace platform {

using BusClock = std::chrono::steady_clock;

// Connects to a D-Bus bus (`address` empty: the system bus) and waits at most
// `limit` for the connect, the authentication and the bus's answer to our hello:
// sd-bus itself waits up to 90 s for a bus that accepts and never answers.
// 0 with `*bus` set, or a positive errno (ETIMEDOUT: no answer within `limit`).
int openBusWithin(const std::string& address, std::chrono::milliseconds limit, sd_bus** bus);
// The same, waiting until `deadline`: a connect that is one step of a bounded exchange.
int openBusBefore(const std::string& address, BusClock::time_point deadline, sd_bus** bus);

// Sends `call` and waits for its answer until `deadline`. The deadline is checked on
// every message that arrives: sd-bus's own call loop does not look at the clock while
// messages keep coming, so a bus flooding signals would hold it past any time-out.
// 0 with `*reply` set (unref it), ETIMEDOUT, or another positive errno; an error
// answer fills `error` and gives its errno.
int callBefore(sd_bus* bus, sd_bus_message* call, BusClock::time_point deadline, sd_bus_error* error,
               sd_bus_message** reply);

// Processes what the bus delivers until `done` holds or `deadline` passes, also under
// a flood. 0 when `done` held, ETIMEDOUT, or the positive errno of a failed bus.
int processBefore(sd_bus* bus, BusClock::time_point deadline, const std::function<bool()>& done);

// The bus an address names, for log lines: "the system bus (socket /run/...)" or
// "the bus (socket /tmp/...)"; an address of another form as it stands.
std::string busLabel(const std::string& address);

// What a failed connect to `address` amounts to, for log lines: "the system bus (socket
// ...) did not answer within 200 ms", "... closed the connection before answering",
// "... is not there: no such socket", else the errno's text.
std::string connectFailure(const std::string& address, int err, std::chrono::milliseconds limit);

}  // namespace platform
