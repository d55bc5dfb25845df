#include "platform/stack_trace/stack_trace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/stack_trace/elf_symbols.h"

namespace tracetest {

__attribute__((noinline)) void failDeepInside(int depth) {
  if (depth == 0) throw std::runtime_error("pipe gone");
  failDeepInside(depth - 1);
  asm volatile("");  // keeps the call from becoming a jump
}

// As a caught failure is logged: the trace taken in the handler.
__attribute__((noinline)) std::string catchAndTrace() {
  try {
    failDeepInside(3);
  } catch (const std::exception& e) {
    return std::string(e.what()) + " stack=" + platform::currentStackTrace();
  }
  return {};
}

__attribute__((noinline)) std::string outerCaller() {
  std::string line = catchAndTrace();
  asm volatile("");
  return line;
}

}  // namespace tracetest

namespace platform {
namespace {

std::vector<std::string> framesOf(const std::string& trace) {
  std::vector<std::string> frames;
  std::size_t start = 0;
  while (start <= trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    frames.push_back(trace.substr(start, end - start));
    start = end + 1;
  }
  return frames;
}

TEST(StackTrace, ACaughtFailureNamesTheHandlerAndItsCallersFrameByFrame) {
  const std::string line = tracetest::outerCaller();
  ASSERT_EQ(line.rfind("pipe gone stack=#0 ", 0), 0u) << line;
  const std::vector<std::string> frames = framesOf(line.substr(line.find("#0 ")));
  ASSERT_GE(frames.size(), 3u) << line;
  // Outwards from the handler, each with its name and where it sits in its module.
  EXPECT_EQ(frames[0].rfind("#0 tracetest::catchAndTrace", 0), 0u) << frames[0];
  EXPECT_EQ(frames[1].rfind("#1 tracetest::outerCaller", 0), 0u) << frames[1];
  for (std::size_t i : {0, 1}) EXPECT_NE(frames[i].find(" (platform_stack_trace_test+0x"), std::string::npos) << frames[i];
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].rfind("#" + std::to_string(i) + " ", 0), 0u) << frames[i];
  // Frames in shared libraries carry the library's name.
  EXPECT_NE(line.find("(libc.so.6+0x"), std::string::npos) << line;
}

TEST(StackTrace, FramesAreCappedAndNoneAskedGivesNothing) {
  EXPECT_EQ(framesOf(currentStackTrace(2)).size(), 2u);
  EXPECT_EQ(currentStackTrace(0), "");
}

TEST(ElfSymbols, AddressesOutsideAnyFunctionOrAnUnreadableFileGiveNoName) {
  const auto function = reinterpret_cast<std::uint64_t>(&tracetest::outerCaller);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::uint64_t> addresses;
    std::vector<bool> found;
  };
  const Case cases[] = {
      {"no file", "/nonexistent/program", {function}, {false}},
      {"not an ELF file", "/etc/os-release", {function}, {false}},
      {"no addresses", "/proc/self/exe", {}, {}},
      {"address 0", "/proc/self/exe", {0}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ElfSymbolHit> hits = findFunctionSymbols(c.path, c.addresses);
    ASSERT_EQ(hits.size(), c.found.size());
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].found, c.found[i]);
  }
}

}  // namespace
}  // namespace platform
