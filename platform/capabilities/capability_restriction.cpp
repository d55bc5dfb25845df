/*
 * Narrows the process to a chosen list of capabilities and reports by name what is to go. The
 * current sets are read once to sort each capability into kept or dropped. The changes then follow
 * in a fixed order: bounding set, ambient set, the remaining three sets together, and no-new-privs
 * last. Nothing is rolled back, so after a failure the earlier steps stay in force.
 */
#include "platform/capabilities/capability_restriction.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// A failed query counts as "not in the set".
bool inSet(cap_t caps, cap_value_t cap, cap_flag_t set) {
  cap_flag_value_t value = CAP_CLEAR;
  return cap_get_flag(caps, cap, set, &value) == 0 && value == CAP_SET;
}

}  // namespace

std::string capabilityName(int cap) {
  char* text = cap_to_name(static_cast<cap_value_t>(cap));
  if (text == nullptr) {
    return std::to_string(cap);
  }
  std::string name(text);
  cap_free(text);
  return name;
}

CapabilityRestriction restrictCapabilities(const std::vector<int>& keep) {
  CapabilityRestriction result;
  // Reads errno, so it must run before another call can overwrite it.
  auto fail = [&](const char* call) {
    result.err = errno;
    result.failedCall = call;
    return result;
  };
  auto kept = [&](int cap) { return std::find(keep.begin(), keep.end(), cap) != keep.end(); };

  cap_t current = cap_get_proc();
  if (current == nullptr) {
    return fail("cap_get_proc");
  }
  // Without CAP_SETPCAP (an unprivileged process) the bounding set cannot be
  // changed, and it grants nothing on its own: leave it alone.
  bool canShrinkBound = inSet(current, CAP_SETPCAP, CAP_EFFECTIVE);
  std::vector<int> boundToDrop;
  std::vector<cap_value_t> permittedToKeep;
  // The running kernel's own count, so the loop covers the capabilities it knows.
  int last = static_cast<int>(cap_max_bits());
  for (int cap = 0; cap < last; ++cap) {
    auto value = static_cast<cap_value_t>(cap);
    bool inProcess = inSet(current, value, CAP_PERMITTED) || inSet(current, value, CAP_EFFECTIVE) ||
                     inSet(current, value, CAP_INHERITABLE);
    bool inBound = canShrinkBound && cap_get_bound(value) == 1;
    bool inAmbient = cap_get_ambient(value) == 1;
    if (kept(cap)) {
      // A capability that is not permitted cannot be raised; asking for it would make cap_set_proc
      // fail, so it is skipped quietly.
      if (inSet(current, value, CAP_PERMITTED)) {
        permittedToKeep.push_back(value);
      }
      continue;
    }
    // Names are gathered before anything changes, so after a failure the list can include
    // capabilities still held.
    if (inProcess || inBound || inAmbient) {
      result.removed.push_back(capabilityName(cap));
    }
    if (inBound) {
      boundToDrop.push_back(cap);
    }
  }
  cap_free(current);

  // The bounding set can only shrink while CAP_SETPCAP is still effective.
  for (int cap : boundToDrop) {
    if (cap_drop_bound(static_cast<cap_value_t>(cap)) != 0) {
      return fail("cap_drop_bound");
    }
  }
  // EINVAL means a kernel without ambient capabilities, where there is nothing to clear.
  if (cap_reset_ambient() != 0 && errno != EINVAL) {
    return fail("cap_reset_ambient");
  }
  // Starts with every flag clear: whatever is not set below is dropped, the whole inheritable set
  // included.
  cap_t wanted = cap_init();
  if (wanted == nullptr) {
    return fail("cap_init");
  }
  if (!permittedToKeep.empty()) {
    int n = static_cast<int>(permittedToKeep.size());
    cap_set_flag(wanted, CAP_PERMITTED, n, permittedToKeep.data(), CAP_SET);
    cap_set_flag(wanted, CAP_EFFECTIVE, n, permittedToKeep.data(), CAP_SET);
  }
  int rc = cap_set_proc(wanted);
  // Saved because cap_free may change errno before fail() reads it.
  int setErr = errno;
  cap_free(wanted);
  if (rc != 0) {
    errno = setErr;
    return fail("cap_set_proc");
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return fail("prctl(PR_SET_NO_NEW_PRIVS)");
  }
  return result;
}

}  // namespace platform
