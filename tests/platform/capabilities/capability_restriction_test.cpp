// The restriction is for the rest of a process's life, so it runs in a child.
#include "platform/capabilities/capability_restriction.h"

#include <linux/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/root_guard.h"

namespace platform {
namespace {

// Matches the key with its colon at the start of a line, so a longer name that merely begins with
// the key is passed over. The capability masks are printed in hexadecimal and NoNewPrivs in
// decimal, hence the two bases. When the key is not found the result is all ones, which equals
// none of the values checked below, so a missing line shows up as a problem.
std::uint64_t statusMask(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stoull(line.substr(key.size() + 1), nullptr, key == "NoNewPrivs" ? 10 : 16);
    }
  }
  return ~0ull;
}

// Runs in the child; returns what it found as text, "" when all is right.
std::string restrictAndCheck() {
  auto result = restrictCapabilities({CAP_NET_ADMIN, CAP_NET_RAW});
  if (result.err != 0) return result.failedCall + " failed";
  if (result.removed.empty()) return "nothing reported removed";
  // A capability's number is its bit position: 12 and 13 give 0x1000 | 0x2000 = 0x3000.
  const std::uint64_t kept = (1ull << CAP_NET_ADMIN) | (1ull << CAP_NET_RAW);
  std::string problems;
  if (statusMask("CapEff") != kept) problems += "CapEff ";
  if (statusMask("CapPrm") != kept) problems += "CapPrm ";
  if (statusMask("CapBnd") != kept) problems += "CapBnd ";
  if (statusMask("CapInh") != 0) problems += "CapInh ";
  if (statusMask("CapAmb") != 0) problems += "CapAmb ";
  if (statusMask("NoNewPrivs") != 1) problems += "NoNewPrivs ";
  bool namesSysAdmin = false;
  // The |= keeps a match found earlier when later names differ.
  for (const auto& name : result.removed) namesSysAdmin |= name == "cap_sys_admin";
  if (!namesSysAdmin) problems += "cap_sys_admin not listed ";
  for (const auto& name : result.removed) {
    if (name == "cap_net_admin" || name == "cap_net_raw") problems += "kept capability listed ";
  }
  return problems;
}

TEST(CapabilityRestriction, RootKeepsOnlyTheNamedCapabilitiesEverywhere) {
  ORBELAN_REQUIRE_ROOT();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string problems = restrictAndCheck();
    // With no problems this writes zero bytes, and 0 equals the empty size, so the child exits
    // with 0. It also exits with 0 once a list of problems is fully written: the exit code covers
    // the delivery, the text covers the checks, and the parent needs both.
    ssize_t n = ::write(fds[1], problems.data(), problems.size());
    ::_exit(n == static_cast<ssize_t>(problems.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The loop below ends at end of file, which comes only when no write end is left open; that is
  // why the parent closes its own copy first.
  std::string problems;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) problems.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(problems, "");
}

TEST(CapabilityRestriction, NamesAreLibcapSpelling) {
  EXPECT_EQ(capabilityName(CAP_NET_ADMIN), "cap_net_admin");
  EXPECT_EQ(capabilityName(CAP_CHOWN), "cap_chown");
}

}  // namespace
}  // namespace platform
