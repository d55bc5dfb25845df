#pragma once

#include <chrono>
#include <string>

struct sd_bus;

namespace platform {

// Connects to a D-Bus bus (`address` empty: the system bus) and waits at most
// `limit` for the connect, the authentication and the bus's answer to our hello:
// sd-bus itself waits up to 90 s for a bus that accepts and never answers.
// 0 with `*bus` set, or a positive errno (ETIMEDOUT: no answer within `limit`).
int openBusWithin(const std::string& address, std::chrono::milliseconds limit, sd_bus** bus);

// The bus an address names, for log lines: "the system bus (socket /run/...)" or
// "the bus (socket /tmp/...)"; an address of another form as it stands.
std::string busLabel(const std::string& address);

}  // namespace platform
