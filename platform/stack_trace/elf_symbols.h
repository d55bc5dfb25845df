// Function names for code addresses, read from one ELF file's symbol table
// (.symtab, else .dynsym). The table is read for the call only, so nothing stays in
// memory between traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ElfSymbolHit {
  bool found = false;
  std::string name;  // as stored (mangled)
};

// One hit per address, in the order given. Addresses are the file's own virtual
// addresses (a run-time address less the module's load bias). An unreadable file
// or one without symbols gives no hits.
std::vector<ElfSymbolHit> findFunctionSymbols(const std::string& path, const std::vector<std::uint64_t>& addresses);

}  // namespace platform
