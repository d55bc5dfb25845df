#include "platform/stack_trace/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <link.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/stack_trace/elf_symbols.h"

namespace platform {
namespace {

struct Module {
  std::string path;     // the file to read symbols from
  std::string name;     // how frames name it
  std::uintptr_t bias = 0;
  // Program headers as loaded, copied while the loader holds the module; the file
  // must still carry them.
  std::vector<unsigned char> headers;
};

// The demangler's work can grow exponentially with a name's back-references: a
// crafted 250-byte name takes seconds and hundreds of megabytes. Up to this length
// the worst case stays well under a millisecond; longer names are printed as stored.
constexpr std::size_t kLongestDemangledName = 128;

struct ModuleSearch {
  std::uintptr_t address = 0;
  bool found = false;
  Module module;
};

int findModule(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address < start || search->address - start >= segment.p_memsz) continue;
    const bool program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    search->module.path = program ? "/proc/self/exe" : info->dlpi_name;
    search->module.bias = info->dlpi_addr;
    const auto* headers = reinterpret_cast<const unsigned char*>(info->dlpi_phdr);
    search->module.headers.assign(headers, headers + std::size_t(info->dlpi_phnum) * sizeof(ElfW(Phdr)));
    search->found = true;
    return 1;
  }
  return 0;
}

std::string programName() {
  std::string path = "/proc/self/exe";
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
  if (length > 0) path.assign(target, std::size_t(length));
  return path;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string demangled(const std::string& name) {
  if (name.size() > kLongestDemangledName) return name;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

}  // namespace

// Not inlined: its return address marks the caller's frame, where the trace begins.
__attribute__((noinline)) std::string currentStackTrace(int maxFrames) {
  if (maxFrames <= 0) return {};
  // Room for this function's own frame and one of a wrapper around backtrace (the
  // address sanitizer's), both dropped.
  std::vector<void*> raw(std::size_t(maxFrames) + 2);
  const int captured = ::backtrace(raw.data(), static_cast<int>(raw.size()));
  int first = 1;
  for (int i = 0; i < captured && i < 3; ++i) {
    if (raw[std::size_t(i)] == __builtin_return_address(0)) {
      first = i;
      break;
    }
  }
  const int end = std::min(captured, first + maxFrames);
  if (end <= first) return {};

  struct Frame {
    std::uintptr_t address = 0;  // the call site: one byte before the return address
    int module = -1;
  };
  std::vector<Frame> frames;
  std::vector<Module> modules;
  for (int i = first; i < end; ++i) {
    Frame frame;
    frame.address = reinterpret_cast<std::uintptr_t>(raw[std::size_t(i)]) - 1;
    ModuleSearch search;
    search.address = frame.address;
    ::dl_iterate_phdr(findModule, &search);
    if (search.found) {
      auto known = std::find_if(modules.begin(), modules.end(),
                                [&](const Module& m) { return m.path == search.module.path; });
      if (known == modules.end()) {
        search.module.name = baseName(search.module.path == "/proc/self/exe" ? programName() : search.module.path);
        modules.push_back(search.module);
        known = modules.end() - 1;
      }
      frame.module = int(known - modules.begin());
    }
    frames.push_back(frame);
  }

  // Each module's symbol table is read once for all of its frames.
  std::vector<ElfSymbolHit> hits(frames.size());
  for (std::size_t m = 0; m < modules.size(); ++m) {
    std::vector<std::uint64_t> addresses;
    std::vector<std::size_t> which;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].module != int(m)) continue;
      addresses.push_back(frames[f].address - modules[m].bias);
      which.push_back(f);
    }
    std::vector<ElfSymbolHit> found = findFunctionSymbols(modules[m].path, addresses, {modules[m].headers.data(), modules[m].headers.size()});
    for (std::size_t i = 0; i < which.size(); ++i) hits[which[i]] = std::move(found[i]);
  }

  std::string out;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (f > 0) out += '\n';
    out += fmt::format("#{} {}", f, hits[f].found ? demangled(hits[f].name) : std::string("??"));
    if (frames[f].module >= 0) {
      const Module& module = modules[std::size_t(frames[f].module)];
      out += fmt::format(" ({}+{:#x})", module.name, frames[f].address - module.bias);
    } else {
      out += fmt::format(" ({:#x})", frames[f].address);
    }
  }
  return out;
}

}  // namespace platform
