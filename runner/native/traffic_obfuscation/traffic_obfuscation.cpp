#include "runner/native/traffic_obfuscation/traffic_obfuscation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "runner/native/runtime_folder/runtime_folder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace runner::obfuscation {

std::string obfuscationProgramPath() {
  if (const char* path = std::getenv("ORBELAN_OBFUSCATION_PROGRAM"); path && *path) return path;
  char self[PATH_MAX];
  // readlink adds no terminator, so the path is built from the returned length. A runner at
  // /opt/orbelan/orbelan gives /opt/orbelan/native/udp2raw_mp; if the link cannot be read, the
  // path is relative to the working directory.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = ".";
  if (length > 0) {
    std::string path(self, std::size_t(length));
    folder = path.substr(0, path.rfind('/'));
  }
  return folder + "/native/udp2raw_mp";
}

std::vector<std::string> obfuscationArgv(const std::string& program, const std::string& endpoint) {
  return {program, "-c", "-l", kListenAddress, "-r", endpoint, "--raw-mode", "faketcp", "--cipher-mode", "xor",
          "--fix-gro"};
}

Result TrafficObfuscation::start(const uiengine::Value& arguments) {
  std::lock_guard guard(lock_);
  const uiengine::ValueMap* map = arguments.map();
  if (map == nullptr) return uiengine::PlatformError{"INVALID_ARGUMENT", "Invalid arguments", {}};
  const uiengine::Value* endpointValue = map->find("endpoint");
  // An endpoint that is present but not a string is reported as missing too. An empty string
  // passes this check.
  if (endpointValue == nullptr || endpointValue->string() == nullptr)
    return uiengine::PlatformError{"MISSING_PARAMETER", "Missing endpoint parameter", {}};
  const std::string& endpoint = *endpointValue->string();

  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted while a directory is
  // refused. Execute permission is not checked here; a program that cannot be run is left for the
  // tracker's start to report.
  if (::stat(program_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "[ERROR] udp2raw executable not found at: %s\n", program_.c_str());
    return uiengine::PlatformError{
        "FILE_NOT_FOUND", "udp2raw_mp.exe not found in native directory: no program file at " + program_, {}};
  }

  std::vector<std::string> argv = obfuscationArgv(program_, endpoint);
  std::string shown;
  for (const std::string& word : argv) shown += (shown.empty() ? "" : " ") + word;
  std::fprintf(stdout, "========================================\n%s\n========================================\n",
               shown.c_str());

  platform::TrackedProcess started;
  if (int err = tracker_->start(argv, &started)) {
    std::fprintf(stderr, "[ERROR] starting the obfuscation program failed with code: %d\n", err);
    return uiengine::PlatformError{"LAUNCH_FAILED", fmt::format("Failed to start process. Error code: {}", unsigned(err)),
                                   {}};
  }
  std::fprintf(stderr, "Traffic obfuscation started, pid %d\n", int(started.pid));
  return "Process started with endpoint: " + endpoint;
}

Result TrafficObfuscation::stop() {
  std::lock_guard guard(lock_);
  std::fputs("Stopping traffic obfuscation\n", stdout);
  // Finding nothing to stop is a normal result: both outcomes return text, not an error, and
  // differ only in the wording.
  int stopped = tracker_->stopAll(std::chrono::seconds(2));
  if (stopped > 0) {
    std::fprintf(stdout, "Stopped %d traffic obfuscation process(es)\n", stopped);
    return std::string("Traffic obfuscation stopped");
  }
  std::fputs("No running traffic obfuscation process found\n", stdout);
  return std::string("No running traffic obfuscation process found");
}

std::shared_ptr<TrafficObfuscation> makeTrafficObfuscation() {
  // The program path is resolved once, here, so changing the environment variable later does not
  // affect this instance.
  return std::make_shared<TrafficObfuscation>(obfuscationProgramPath(),
                                              platform::makeProcessTracker(runtimeFolder() + "/obfuscation-processes"));
}

}  // namespace runner::obfuscation
