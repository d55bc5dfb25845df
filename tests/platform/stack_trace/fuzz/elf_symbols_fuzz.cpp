// libFuzzer target: arbitrary bytes as the file of a module, looked up at the
// addresses the seeds' functions use and around them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/stack_trace/elf_symbols.h"

namespace {

// Unlike assert(), this also works in builds with NDEBUG; the abort is what makes libFuzzer report
// the input.
void check(bool condition) {
  if (!condition) std::abort();
}

// One file in memory serves all inputs of the process, so no run creates a file on disk.
int memoryFile() {
  static const int fd = ::memfd_create("elf_symbols_fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  check(fd >= 0);
  // Drops the previous input; otherwise the tail of a longer one would remain behind a shorter
  // one.
  check(::ftruncate(fd, 0) == 0);
  for (std::size_t done = 0; done < size;) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An empty
    // input leaves an empty file.
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, off_t(done));
    check(wrote > 0);
    done += std::size_t(wrote);
  }
  const std::vector<std::uint64_t> addresses = {0, 0x1000, 0x100f, 0x1010, 0x101f, 0x1020, 0x1030, 0x1038, 0x1040,
                                                ~std::uint64_t(0)};
  const std::vector<platform::ElfSymbolHit> hits =
      platform::findFunctionSymbols("/proc/self/fd/" + std::to_string(fd), addresses);
  check(hits.size() == addresses.size());
  // Whatever the bytes, there is one hit per address, and a hit has a name exactly when it is
  // marked as found.
  for (const platform::ElfSymbolHit& hit : hits) check(hit.found == !hit.name.empty());
  return 0;
}
