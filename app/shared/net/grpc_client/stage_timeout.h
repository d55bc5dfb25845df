#pragma once

// The time limit of one connect stage: its nominal limit, trimmed to what is left
// before an overall deadline (a reconnect has 30 s for all of its stages).

#include "app/kit/clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace orbelan::net {

// Nothing when the deadline has passed: the stage fails at once as a time-out.
std::optional<std::chrono::milliseconds> stageTimeout(std::optional<kit::MonoTime> deadline, kit::MonoTime now,
                                                      std::chrono::milliseconds nominal, const std::string& stage);

}  // namespace orbelan::net
