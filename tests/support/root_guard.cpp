/*
 * Answers whether the process runs with effective user id zero.
 */
#include "tests/support/root_guard.h"

#include <unistd.h>

namespace testsupport {

bool haveRoot() { return geteuid() == 0; }

}  // namespace testsupport
