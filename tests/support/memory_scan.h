#pragma once
// Counts whole copies of a secret in a process's writable memory, for tests that
// check a key is wiped after use. The needle is passed masked (each byte XOR
// kMemoryScanMask) so that the scanner itself never holds a plain copy.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

inline constexpr std::uint8_t kMemoryScanMask = 0x5a;

std::vector<std::uint8_t> maskedForScan(const std::vector<std::uint8_t>& plain);

// Occurrences of the unmasked needle in every readable, writable mapping of
// `pid` (mappings over 1 GiB, such as sanitizer shadow, are skipped); nullopt
// when the process's memory cannot be read.
std::optional<int> countInWritableMemory(pid_t pid, const std::vector<std::uint8_t>& maskedNeedle);
// The same, leaving out the copies right after `maskedNotAfter` (masked too), as
// the key inside a configuration text that is kept on purpose.
std::optional<int> countInWritableMemory(pid_t pid, const std::vector<std::uint8_t>& maskedNeedle,
                                         const std::vector<std::uint8_t>& maskedNotAfter);

}  // namespace testsupport
