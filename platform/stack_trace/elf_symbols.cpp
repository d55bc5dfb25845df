#include "platform/stack_trace/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace platform {
namespace {

// Longer names are cut; a mangled name of a deep template can run to kilobytes.
constexpr std::size_t kLongestName = 64 * 1024;
// 48 KiB a read: within the allocator's reused blocks and the CPU's second-level cache.
constexpr std::size_t kSymbolsPerRead = 2048;

class File {
 public:
  // Without blocking: opening a FIFO for reading would wait for a writer forever.
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  bool readAt(std::uint64_t offset, void* into, std::size_t length) const {
    auto* at = static_cast<char*>(into);
    while (length > 0) {
      const ssize_t got = ::pread(fd_, at, length, static_cast<off_t>(offset));
      if (got <= 0) return false;
      at += got;
      offset += std::uint64_t(got);
      length -= std::size_t(got);
    }
    return true;
  }
  // The NUL-terminated text at `offset`, at most `limit` bytes.
  std::string textAt(std::uint64_t offset, std::uint64_t limit) const {
    std::string text;
    char chunk[256];
    while (text.size() < limit) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof(chunk), limit - text.size()));
      const ssize_t got = ::pread(fd_, chunk, want, static_cast<off_t>(offset + text.size()));
      if (got <= 0) return {};
      const void* end = std::memchr(chunk, '\0', std::size_t(got));
      if (end != nullptr) return text.append(chunk, std::size_t(static_cast<const char*>(end) - chunk));
      text.append(chunk, std::size_t(got));
    }
    return text;
  }

 private:
  int fd_;
};

}  // namespace

std::vector<ElfSymbolHit> findFunctionSymbols(const std::string& path, const std::vector<std::uint64_t>& addresses,
                                              LoadedHeaders loaded) {
  std::vector<ElfSymbolHit> hits(addresses.size());
  if (addresses.empty()) return hits;
  const File file(path);
  if (file.fd() < 0) return hits;
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      std::uint64_t(status.st_size) > kLargestModuleFile)
    return hits;
  const auto size = std::uint64_t(status.st_size);
  auto inFile = [&](std::uint64_t offset, std::uint64_t length) { return offset <= size && length <= size - offset; };

  ElfW(Ehdr) header{};
  if (!file.readAt(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 ||
      !inFile(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(ElfW(Shdr))))
    return hits;
  // A file replaced since the module was loaded (an update, or anything else put at
  // the path) would name the wrong functions.
  if (loaded.data != nullptr) {
    std::vector<unsigned char> headers(loaded.size);
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || std::size_t(header.e_phnum) * sizeof(ElfW(Phdr)) != loaded.size ||
        !inFile(header.e_phoff, loaded.size) || !file.readAt(header.e_phoff, headers.data(), headers.size()) ||
        std::memcmp(headers.data(), loaded.data, loaded.size) != 0)
      return hits;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!file.readAt(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) return hits;

  // The full table when the file keeps it; a stripped file still has the exported names.
  const ElfW(Shdr)* table = nullptr;
  for (const unsigned wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (const ElfW(Shdr)& section : sections)
      if (table == nullptr && section.sh_type == wanted) table = &section;
  }
  if (table == nullptr || table->sh_link >= sections.size() || table->sh_entsize != sizeof(ElfW(Sym)) ||
      table->sh_size == 0 || !inFile(table->sh_offset, table->sh_size))
    return hits;
  const ElfW(Shdr)& strings = sections[table->sh_link];
  if (!inFile(strings.sh_offset, strings.sh_size)) return hits;

  // One pass over the table; each sized function symbol claims the addresses inside it.
  std::vector<std::size_t> order(addresses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return addresses[a] < addresses[b]; });
  std::vector<std::uint64_t> sorted(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = addresses[order[i]];
  std::vector<std::uint32_t> nameOffsets(addresses.size());

  // Read in pieces through one small buffer: cheaper than mapping the table, whose
  // fresh pages would each cost a fault and a TLB entry for a single pass.
  std::vector<ElfW(Sym)> piece(kSymbolsPerRead);
  // Bounded whatever the header claims; a real table is far smaller.
  const std::size_t count = std::min<std::size_t>(table->sh_size / sizeof(ElfW(Sym)), kMostSymbols);
  for (std::size_t first = 0; first < count; first += piece.size()) {
    const std::size_t n = std::min(piece.size(), count - first);
    if (!file.readAt(table->sh_offset + first * sizeof(ElfW(Sym)), piece.data(), n * sizeof(ElfW(Sym)))) break;
    for (std::size_t s = 0; s < n; ++s) {
      const ElfW(Sym)& symbol = piece[s];
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0 ||
          symbol.st_name == 0 || symbol.st_name >= strings.sh_size)
        continue;
      auto at = std::lower_bound(sorted.begin(), sorted.end(), std::uint64_t(symbol.st_value));
      for (; at != sorted.end() && *at - symbol.st_value < symbol.st_size; ++at) {
        const std::size_t which = order[std::size_t(at - sorted.begin())];
        if (hits[which].found) continue;
        hits[which].found = true;
        nameOffsets[which] = symbol.st_name;
      }
    }
  }
  // Only the names that were hit are read.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!hits[i].found) continue;
    const std::uint64_t limit = std::min<std::uint64_t>(kLongestName, strings.sh_size - nameOffsets[i]);
    hits[i].name = file.textAt(strings.sh_offset + nameOffsets[i], limit);
    hits[i].found = !hits[i].name.empty();
  }
  return hits;
}

}  // namespace platform
