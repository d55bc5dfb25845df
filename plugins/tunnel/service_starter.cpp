#include "plugins/tunnel/service_starter.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

namespace tunnelplugin {

ProgramServiceStarter::ProgramServiceStarter(std::vector<std::string> argv, std::string recordPath)
    : argv_(std::move(argv)), tracker_(platform::makeProcessTracker(std::move(recordPath))) {}

int ProgramServiceStarter::start() {
  if (argv_.empty() || argv_.front().empty() || argv_.front().front() != '/') return ENOENT;
  return tracker_->start(argv_, nullptr);
}

std::vector<std::string> defaultServiceCommand() {
  const char* program = std::getenv("ORBELAN_TUNNELSVC_PROGRAM");
  if (program != nullptr && *program == '/') return {program, "--console"};
  std::array<char, PATH_MAX> exe{};
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string path = n > 0 ? std::string(exe.data(), std::size_t(n)) : std::string();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return {path.substr(0, slash + 1) + "tunnelsvc", "--console"};
}

}  // namespace tunnelplugin
