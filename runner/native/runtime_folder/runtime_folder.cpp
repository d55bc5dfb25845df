/*
 * Picks the runtime folder from the environment at each call, treating an empty variable as unset;
 * it does not create the folder.
 */
#include "runner/native/runtime_folder/runtime_folder.h"

#include <cstdlib>

namespace runner {

std::string runtimeFolder() {
  if (const char* dir = std::getenv("ORBELAN_RUNNER_RUNTIME_DIR"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return std::string(dir) + "/orbelan";
  return "/run/orbelan-runner";
}

}  // namespace runner
