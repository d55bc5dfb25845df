// Function names for code addresses, read from one ELF file's symbol table
// (.symtab, else .dynsym). The table is read for the call only, so nothing stays in
// memory between traces.
//
// The file is whatever its path holds now, not necessarily what was loaded: it is
// opened without blocking, read only when it is a regular file of at most
// kLargestModuleFile bytes whose program headers are those of the loaded module,
// and at most kMostSymbols of its symbols are looked at. So a FIFO, a device or a
// huge sparse file at a module's path costs a trace no more than a few reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint64_t kLargestModuleFile = std::uint64_t(4) << 30;
inline constexpr std::size_t kMostSymbols = std::size_t(1) << 18;  // six times `orbelan`'s

struct ElfSymbolHit {
  bool found = false;
  std::string name;  // as stored (mangled)
};

// The program headers of the module as loaded (dl_iterate_phdr's), which the file
// must carry unchanged; empty to read any ELF file (tests, tools).
struct LoadedHeaders {
  const void* data = nullptr;
  std::size_t size = 0;  // bytes
};

// One hit per address, in the order given. Addresses are the file's own virtual
// addresses (a run-time address less the module's load bias). An unreadable file,
// one that is not the loaded module, or one without symbols gives no hits.
std::vector<ElfSymbolHit> findFunctionSymbols(const std::string& path, const std::vector<std::uint64_t>& addresses,
                                              LoadedHeaders loaded = {});

}  // namespace platform
