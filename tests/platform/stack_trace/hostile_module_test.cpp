// What a module's path holds when the trace reads it is not up to the program: a
// FIFO, a device, a huge sparse file, a rebuilt library. None of them may hold a
// trace up, make it read much, or lend the module's frames wrong names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/stack_trace/elf_symbols.h"
#include "platform/stack_trace/stack_trace.h"
#include "tests/platform/stack_trace/sparse_module_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSparseSize = std::uint64_t(64) << 30;

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

std::vector<char> contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostileModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/stack-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir = folder;
    path = dir + "/fixture_module.so";
    fs::copy_file(STACK_TRACE_FIXTURE_MODULE, path);
    original = contentsOf(path);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    call = reinterpret_cast<void (*)(void (*)())>(::dlsym(handle, "stacktrace_fixture_module_call"));
    ASSERT_NE(call, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(call), &info), 0);
    fileAddress = reinterpret_cast<std::uintptr_t>(call) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    ::dl_iterate_phdr(
        [](dl_phdr_info* module, std::size_t, void* data) {
          auto* self = static_cast<HostileModuleTest*>(data);
          if (module->dlpi_name == nullptr || self->path != module->dlpi_name) return 0;
          const auto* bytes = reinterpret_cast<const unsigned char*>(module->dlpi_phdr);
          self->headers.assign(bytes, bytes + std::size_t(module->dlpi_phnum) * sizeof(ElfW(Phdr)));
          return 1;
        },
        this);
    ASSERT_FALSE(headers.empty());
  }
  void TearDown() override {
    if (handle != nullptr) ::dlclose(handle);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Puts something else at the module's path, as an update or an attacker would.
  void replaceWith(const std::string& kind) {
    const std::string next = dir + "/next";
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(next.c_str(), 0644), 0);
    } else if (kind == "sparse") {
      ASSERT_TRUE(writeSparseModuleFile(next, original, kSparseSize));
    } else if (kind == "sparse within the size limit") {
      ASSERT_TRUE(writeSparseModuleFile(next, original, kLargestModuleFile - 4096));
    } else if (kind == "a rebuilt library") {
      // The same functions at the same addresses; only a segment grew.
      std::vector<char> rebuilt = original;
      ElfW(Ehdr) header;
      std::memcpy(&header, rebuilt.data(), sizeof(header));
      ElfW(Phdr) segment;
      std::memcpy(&segment, rebuilt.data() + header.e_phoff, sizeof(segment));
      segment.p_memsz += 0x1000;
      std::memcpy(rebuilt.data() + header.e_phoff, &segment, sizeof(segment));
      std::ofstream(next, std::ios::binary).write(rebuilt.data(), std::streamsize(rebuilt.size()));
    } else {
      FAIL() << kind;
    }
    ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  }

  // Runs `work` on a thread; when it does not end in time, a writer opens the FIFO
  // so that a blocked open returns, and the test fails instead of hanging.
  template <class Work>
  auto bounded(Work work) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "still reading " << path;
      const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      result.wait();
      if (writer >= 0) ::close(writer);
    }
    return result.get();
  }

  std::string dir, path;
  std::vector<char> original;
  std::vector<unsigned char> headers;
  void* handle = nullptr;
  void (*call)(void (*)()) = nullptr;
  std::uintptr_t fileAddress = 0;
};

TEST_F(HostileModuleTest, OnlyTheLoadedModulesOwnFileIsReadAndNeverMuchOfIt) {
  // The file as loaded names its function.
  const LoadedHeaders loaded{headers.data(), headers.size()};
  std::vector<ElfSymbolHit> hits = findFunctionSymbols(path, {fileAddress}, loaded);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "stacktrace_fixture_module_call");

  // Headers and a refusal cost a few small reads; a symbol table that the file's
  // headers make huge is read only up to the bound.
  const std::uint64_t fewReads = std::uint64_t(64) << 10;
  const std::uint64_t boundedTable = kMostSymbols * sizeof(ElfW(Sym)) + fewReads;
  const struct {
    std::string kind;
    bool checkHeaders;
    std::uint64_t mostRead;
    bool named;
  } cases[] = {
      {"fifo", true, fewReads, false},
      {"sparse", true, fewReads, false},
      {"sparse within the size limit", true, boundedTable, false},
      {"sparse within the size limit", false, boundedTable, false},
      {"a rebuilt library", true, fewReads, false},
      {"a rebuilt library", false, boundedTable, true},  // believed when nothing tells it apart
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + (c.checkHeaders ? "" : ", headers not compared"));
    replaceWith(c.kind);
    const std::uint64_t before = bytesRead();
    hits = bounded([&] { return findFunctionSymbols(path, {fileAddress}, c.checkHeaders ? loaded : LoadedHeaders{}); });
    const std::uint64_t read = bytesRead() - before;
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].found, c.named) << hits[0].name;
    EXPECT_LE(read, c.mostRead);
  }
  // A device is no module either.
  hits = findFunctionSymbols("/dev/zero", {fileAddress});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].found);
}

std::string traced;
void traceHere() { traced = currentStackTrace(); }

TEST_F(HostileModuleTest, ATraceThroughAModuleWhoseFileWasReplacedEndsAndNamesNothingThere) {
  for (const std::string kind : {"fifo", "sparse"}) {
    SCOPED_TRACE(kind);
    replaceWith(kind);
    traced.clear();
    bounded([&] {
      call(&traceHere);
      return 0;
    });
    // The module's frame keeps its offset; the frames around it keep their names.
    EXPECT_NE(traced.find("#1 ?? (fixture_module.so+0x"), std::string::npos) << traced;
    EXPECT_NE(traced.find("traceHere"), std::string::npos) << traced;
  }
}

}  // namespace
}  // namespace platform
