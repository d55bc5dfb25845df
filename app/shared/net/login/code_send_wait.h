#pragma once

// How long the "resend" button waits, from the `next` value of a code-send answer.
// The manager sends seconds, or (from 1,000,000,000 up) nanoseconds.

#include <cstdint>
#include <optional>

namespace app {

inline constexpr std::int64_t kDefaultResendWaitSeconds = 60;
inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Seconds from a positive `next`: as is below 1e9, else nanoseconds rounded up to
// whole seconds. Never overflows, whatever the manager sends.
std::int64_t nextValueToSeconds(std::int64_t next);

// 0 when `next` is absent or not positive, else its seconds.
std::int64_t codeSendWaitSeconds(std::optional<std::int64_t> next);

// The countdown before a new code: the seconds of `next`, the default of 60 when the
// manager gave no wait.
std::int64_t resendWaitSeconds(std::optional<std::int64_t> next);

// The wait a "too often" text names: the seconds of `next`, 0 when it gave none.
std::int64_t cooldownWaitSeconds(std::optional<std::int64_t> next);

}  // namespace app
