#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// True when the process may create TUN devices and network namespaces.
bool haveRoot();

}  // namespace testsupport

// Skips the current test with a clear message when it cannot run without root.
#define ORBELAN_REQUIRE_ROOT()                                                         \
  do {                                                                                 \
    if (!::testsupport::haveRoot()) {                                                  \
      GTEST_SKIP() << "needs root (TUN devices and network namespaces); run as root"; \
    }                                                                                  \
  } while (0)
