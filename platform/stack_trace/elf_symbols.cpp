#include "platform/stack_trace/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace platform {
namespace {

// The file mapped read-only for the lifetime of this object.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        data_ = static_cast<const unsigned char*>(at);
        size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

bool isNativeElf(const MappedFile& file) {
  if (!file.holds(0, sizeof(ElfW(Ehdr)))) return false;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
  return std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
         header->e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
         header->e_shentsize == sizeof(ElfW(Shdr)) &&
         file.holds(header->e_shoff, std::uint64_t(header->e_shnum) * sizeof(ElfW(Shdr)));
}

}  // namespace

std::vector<ElfSymbolHit> findFunctionSymbols(const std::string& path, const std::vector<std::uint64_t>& addresses) {
  std::vector<ElfSymbolHit> hits(addresses.size());
  if (addresses.empty()) return hits;
  const MappedFile file(path);
  if (file.data() == nullptr || !isNativeElf(file)) return hits;

  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(file.data());
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file.data() + header->e_shoff);
  // The full table when the file keeps it; a stripped file still has the exported names.
  const ElfW(Shdr)* table = nullptr;
  for (const unsigned wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (unsigned i = 0; i < header->e_shnum && table == nullptr; ++i)
      if (sections[i].sh_type == wanted) table = &sections[i];
    if (table != nullptr) break;
  }
  if (table == nullptr || table->sh_link >= header->e_shnum || table->sh_entsize != sizeof(ElfW(Sym)) ||
      !file.holds(table->sh_offset, table->sh_size))
    return hits;
  const ElfW(Shdr)& strings = sections[table->sh_link];
  if (!file.holds(strings.sh_offset, strings.sh_size)) return hits;
  const auto* names = reinterpret_cast<const char*>(file.data() + strings.sh_offset);

  // One pass over the table; each sized function symbol claims the addresses inside it.
  std::vector<std::size_t> order(addresses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return addresses[a] < addresses[b]; });
  std::vector<std::uint64_t> sorted(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = addresses[order[i]];

  const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(file.data() + table->sh_offset);
  const std::size_t count = table->sh_size / sizeof(ElfW(Sym));
  for (std::size_t s = 0; s < count; ++s) {
    const ElfW(Sym)& symbol = symbols[s];
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0)
      continue;
    auto at = std::lower_bound(sorted.begin(), sorted.end(), std::uint64_t(symbol.st_value));
    for (; at != sorted.end() && *at - symbol.st_value < symbol.st_size; ++at) {
      ElfSymbolHit& hit = hits[order[std::size_t(at - sorted.begin())]];
      if (hit.found || symbol.st_name >= strings.sh_size) continue;
      const char* name = names + symbol.st_name;
      const void* end = std::memchr(name, '\0', strings.sh_size - symbol.st_name);
      if (end == nullptr || name == end) continue;
      hit.found = true;
      hit.name.assign(name, static_cast<const char*>(end));
      hit.offset = *at - symbol.st_value;
    }
  }
  return hits;
}

}  // namespace platform
