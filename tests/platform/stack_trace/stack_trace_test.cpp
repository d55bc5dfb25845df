#include "platform/stack_trace/stack_trace.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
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

#if defined(__x86_64__)
// Hand-made code with exact symbol bounds. Each trampoline calls its argument as its
// last instruction; its "_after" function starts at the return address and finishes
// the frame, as compilers lay out a call to a function that does not return. "short"
// is one instruction followed by bytes that belong to no function.
#define STACK_TRACE_TRAMPOLINE(name)                      \
  ".p2align 4\n"                                          \
  ".globl " name "\n.hidden " name "\n"                   \
  ".type " name ", @function\n" name ":\n"                \
  ".cfi_startproc\n"                                      \
  "pushq %rbp\n"                                          \
  ".cfi_def_cfa_offset 16\n.cfi_offset %rbp, -16\n"       \
  "call *%rdi\n"                                          \
  ".cfi_endproc\n"                                        \
  ".size " name ", .-" name "\n"                           \
  ".globl " name "_after\n.hidden " name "_after\n"       \
  ".type " name "_after, @function\n" name "_after:\n"    \
  ".cfi_startproc\n"                                      \
  ".cfi_def_cfa_offset 16\n.cfi_offset %rbp, -16\n"       \
  "popq %rbp\n"                                           \
  ".cfi_def_cfa_offset 8\n"                               \
  "ret\n"                                                 \
  ".cfi_endproc\n"                                        \
  ".size " name "_after, .-" name "_after\n"

// Back-references that double the demangled text at every step: 245 bytes that
// would demangle to 54 MB.
#define STACK_TRACE_CRAFTED_NAME                                                                  \
  "_Z1f1X1AIS_S_ES0_IS1_S1_ES0_IS2_S2_ES0_IS3_S3_ES0_IS4_S4_ES0_IS5_S5_ES0_IS6_S6_ES0_IS7_S7_ES0_" \
  "IS8_S8_ES0_IS9_S9_ES0_ISA_SA_ES0_ISB_SB_ES0_ISC_SC_ES0_ISD_SD_ES0_ISE_SE_ES0_ISF_SF_ES0_ISG_SG_" \
  "ES0_ISH_SH_ES0_ISI_SI_ES0_ISJ_SJ_ES0_ISK_SK_ES0_ISL_SL_E"

asm(".text\n" STACK_TRACE_TRAMPOLINE("stacktrace_fixture_call_at_end")
        STACK_TRACE_TRAMPOLINE(STACK_TRACE_CRAFTED_NAME)
    ".p2align 4\n"
    ".globl stacktrace_fixture_short\n.hidden stacktrace_fixture_short\n"
    ".type stacktrace_fixture_short, @function\n"
    "stacktrace_fixture_short:\n"
    "ret\n"
    ".size stacktrace_fixture_short, .-stacktrace_fixture_short\n"
    ".globl stacktrace_fixture_short_end\n.hidden stacktrace_fixture_short_end\n"
    "stacktrace_fixture_short_end:\n"
    ".fill 15, 1, 0xcc\n");

extern "C" {
void stacktrace_fixture_call_at_end(void (*)());
extern const char stacktrace_fixture_call_at_end_after[];
void stacktrace_fixture_crafted(void (*)()) asm(STACK_TRACE_CRAFTED_NAME);
void stacktrace_fixture_short();
extern const char stacktrace_fixture_short_end[];
}
#endif

namespace tracetest {

std::string recorded;
__attribute__((noinline)) void recordTrace() {
  recorded = platform::currentStackTrace(4);
  asm volatile("");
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

#if defined(__x86_64__)
std::uintptr_t loadBiasOf(const void* address) {
  struct Search {
    std::uintptr_t address;
    std::uintptr_t bias = 0;
  } search{reinterpret_cast<std::uintptr_t>(address)};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s->address >= start && s->address - start < segment.p_memsz) {
            s->bias = info->dlpi_addr;
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.bias;
}

// The caller of a function that never returns ends with its call, so the return
// address is the first byte of whatever follows: the frame is named from the byte
// before it, and its offset in the module is the file's address (less the load bias).
TEST(StackTrace, ACallThatEndsItsFunctionNamesThatFunctionAtItsFileAddress) {
  tracetest::recorded.clear();
  stacktrace_fixture_call_at_end(&tracetest::recordTrace);
  const std::vector<std::string> frames = framesOf(tracetest::recorded);
  ASSERT_GE(frames.size(), 2u) << tracetest::recorded;
  EXPECT_EQ(frames[0].rfind("#0 tracetest::recordTrace() (", 0), 0u) << frames[0];
  const auto callSite = reinterpret_cast<std::uintptr_t>(stacktrace_fixture_call_at_end_after) - 1;
  const std::uintptr_t bias = loadBiasOf(stacktrace_fixture_call_at_end_after);
  ASSERT_NE(bias, 0u) << "a position-independent test program";
  char expected[160];
  std::snprintf(expected, sizeof(expected), "#1 stacktrace_fixture_call_at_end (platform_stack_trace_test+%#lx)",
                static_cast<unsigned long>(callSite - bias));
  EXPECT_EQ(frames[1], expected);
}

TEST(StackTrace, NamesPastTheLengthTheDemanglerIsSafeForArePrintedAsStored) {
  tracetest::recorded.clear();
  stacktrace_fixture_crafted(&tracetest::recordTrace);
  const std::vector<std::string> frames = framesOf(tracetest::recorded);
  ASSERT_GE(frames.size(), 2u) << tracetest::recorded;
  EXPECT_EQ(frames[1].rfind("#1 " STACK_TRACE_CRAFTED_NAME " (platform_stack_trace_test+0x", 0), 0u) << frames[1];
  // A short one is still demangled.
  EXPECT_EQ(frames[0].rfind("#0 tracetest::recordTrace() (", 0), 0u) << frames[0];
}

TEST(ElfSymbols, AFunctionClaimsItsOwnBytesAndNoneAfterIt) {
  const auto start = reinterpret_cast<std::uintptr_t>(&stacktrace_fixture_short);
  const auto end = reinterpret_cast<std::uintptr_t>(stacktrace_fixture_short_end);
  ASSERT_GT(end, start);
  const std::uintptr_t bias = loadBiasOf(stacktrace_fixture_short_end);
  const std::vector<ElfSymbolHit> hits =
      findFunctionSymbols("/proc/self/exe", {start - bias, end - 1 - bias, end - bias, end + 7 - bias});
  ASSERT_EQ(hits.size(), 4u);
  for (std::size_t i : {0, 1}) EXPECT_EQ(hits[i].name, "stacktrace_fixture_short") << i;
  for (std::size_t i : {2, 3}) EXPECT_FALSE(hits[i].found) << i << " " << hits[i].name;
}
#endif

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
