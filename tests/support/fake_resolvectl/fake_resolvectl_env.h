// Points the fake resolvectl at its files through the environment. Every setting
// is written, empty ones cleared, so nothing an earlier user set in the same
// process carries over.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

struct FakeResolvectlEnv {
  std::string state;  // the JSON state file
  std::string log;    // argv log; empty: none
  std::string delayMs;
  std::string failVerb;  // a verb that fails when it writes
  std::string hangVerb;  // a verb that never ends
};

inline void useFakeResolvectl(const FakeResolvectlEnv& env) {
  auto put = [](const char* name, const std::string& value) {
    if (value.empty())
      ::unsetenv(name);
    else
      ::setenv(name, value.c_str(), 1);
  };
  put("FAKE_RESOLVECTL_STATE", env.state);
  put("FAKE_RESOLVECTL_LOG", env.log);
  put("FAKE_RESOLVECTL_DELAY_MS", env.delayMs);
  put("FAKE_RESOLVECTL_FAIL", env.failVerb);
  put("FAKE_RESOLVECTL_HANG", env.hangVerb);
}

}  // namespace testsupport
