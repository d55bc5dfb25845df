// A module file as hostile as a sparse file can make it: the loaded module's own ELF
// and program headers, then a section table at the far end of a hole whose symbol
// table claims most of the file. Shared by the hostile-module tests and benchmark.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

// Writes `size` bytes at `path` (mostly a hole); false when a write failed.
inline bool writeSparseModuleFile(const std::string& path, const std::vector<char>& module, std::uint64_t size) {
  if (module.size() < sizeof(ElfW(Ehdr))) return false;
  ElfW(Ehdr) header;
  std::memcpy(&header, module.data(), sizeof(header));
  const std::size_t programHeaders = header.e_phoff + std::size_t(header.e_phnum) * sizeof(ElfW(Phdr));
  ElfW(Shdr) sections[3] = {};
  sections[1].sh_type = SHT_SYMTAB;
  sections[1].sh_offset = 4096;
  sections[1].sh_size = (size - 8192) / sizeof(ElfW(Sym)) * sizeof(ElfW(Sym));
  sections[1].sh_entsize = sizeof(ElfW(Sym));
  sections[1].sh_link = 2;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = 4096;
  sections[2].sh_size = size - 8192;
  header.e_shoff = size - sizeof(sections);
  header.e_shnum = 3;
  header.e_shentsize = sizeof(ElfW(Shdr));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = programHeaders <= module.size() &&
            ::pwrite(fd, module.data(), programHeaders, 0) == ssize_t(programHeaders) &&
            ::pwrite(fd, &header, sizeof(header), 0) == ssize_t(sizeof(header)) &&
            ::pwrite(fd, sections, sizeof(sections), off_t(header.e_shoff)) == ssize_t(sizeof(sections));
  ok = ::ftruncate(fd, off_t(size)) == 0 && ok;
  ::close(fd);
  return ok;
}

}  // namespace platform
