/*
 * Searches a process's memory through /proc: the maps file gives the address ranges, and the mem
 * file is read range by range in chunks into one buffer. A tail of each chunk is carried in front
 * of the next, so a copy split by a chunk border is still found. Memory bytes are masked one at a
 * time during the comparison, so the needle is never unmasked.
 */
#include "tests/support/memory_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// A mapping of exactly this size is still scanned; only larger ones are dropped.
constexpr std::uint64_t kLargestMapping = 1ull << 30;

// A half-open range: `end` is the first address past the mapping.
struct Mapping {
  std::uint64_t begin;
  std::uint64_t end;
};

std::vector<Mapping> writableMappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &begin, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (end - begin > kLargestMapping) continue;
    out.push_back({begin, end});
  }
  return out;
}

}  // namespace

// XOR is its own inverse, so applying this twice gives the plain bytes back.
std::vector<std::uint8_t> maskedForScan(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> out(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) out[i] = plain[i] ^ kMemoryScanMask;
  return out;
}

std::optional<int> countInWritableMemory(pid_t pid, const std::vector<std::uint8_t>& maskedNeedle) {
  return countInWritableMemory(pid, maskedNeedle, {});
}

std::optional<int> countInWritableMemory(pid_t pid, const std::vector<std::uint8_t>& maskedNeedle,
                                         const std::vector<std::uint8_t>& maskedNotAfter) {
  // An empty needle would match everywhere and make the size minus one below wrap around.
  if (maskedNeedle.empty()) return std::nullopt;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A mapping of its own, outside the heap, which the scan skips: what it reads
  // must not count as a copy. The bytes carried from one chunk to the next hold
  // what precedes a copy there too.
  const std::size_t before = maskedNotAfter.size();
  // With a 32-byte needle and a 4-byte prefix, 35 bytes are carried: 31 for a copy cut by the
  // border and 4 for what stands before it.
  const std::size_t overlap = maskedNeedle.size() - 1 + before;
  void* raw = ::mmap(nullptr, kChunk + overlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  auto* buffer = static_cast<std::uint8_t*>(raw);
  const auto own = reinterpret_cast<std::uint64_t>(raw);
  int found = 0;
  for (const Mapping& m : writableMappings(pid)) {
    // The address means something only in this process; in another one the same range is unrelated
    // memory and must be scanned.
    if (pid == ::getpid() && m.begin <= own && own < m.end) continue;
    std::size_t carried = 0;  // bytes kept from the previous chunk
    for (std::uint64_t at = m.begin; at < m.end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m.end - at));
      const ssize_t got = ::pread(fd, buffer + carried, want, static_cast<off_t>(at));
      // A range that cannot be read, or has gone since the list was made, ends here and the scan
      // goes on with the next.
      if (got <= 0) break;
      const std::size_t have = carried + static_cast<std::size_t>(got);
      // Copies starting in the first `before` carried bytes were counted with the last chunk.
      for (std::size_t i = carried > 0 ? before : 0; i + maskedNeedle.size() <= have; ++i) {
        std::size_t j = 0;
        while (j < maskedNeedle.size() && (buffer[i + j] ^ kMemoryScanMask) == maskedNeedle[j]) ++j;
        if (j != maskedNeedle.size()) continue;
        std::size_t k = 0;
        while (k < before && i >= before && (buffer[i - before + k] ^ kMemoryScanMask) == maskedNotAfter[k]) ++k;
        // A copy is left out only when the whole prefix stands before it. One too near the
        // buffer's start to have a prefix keeps k at 0 and is counted.
        if (before == 0 || k != before) ++found;
      }
      carried = std::min(overlap, have);
      for (std::size_t k = 0; k < carried; ++k) buffer[k] = buffer[have - carried + k];
      at += static_cast<std::uint64_t>(got);
    }
  }
  ::munmap(raw, kChunk + overlap);
  ::close(fd);
  return found;
}

}  // namespace testsupport
