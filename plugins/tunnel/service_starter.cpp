/*
 * Launches the tunnel service program as a background process after checking who can change it,
 * and works out which program that is by default. An empty command stands for "no program found"
 * and becomes an error text in start().
 */
#include "plugins/tunnel/service_starter.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/program_trust/program_trust.h"

namespace tunnelplugin {

ProgramServiceStarter::ProgramServiceStarter(std::vector<std::string> argv, std::string recordPath)
    : argv_(std::move(argv)), tracker_(platform::makeProcessTracker(std::move(recordPath))) {}

std::string ProgramServiceStarter::start() {
  if (argv_.empty()) return "no tunnel service program";
  const platform::ProgramTrust trust = platform::checkRootOnlyProgram(argv_.front());
  if (!trust.refusal.empty()) {
    return fmt::format("refusing to run {} as root: {}; it must belong to root and be writable by root only, "
                       "and so must every folder above it",
                       argv_.front(), trust.refusal);
  }
  std::vector<std::string> argv = argv_;
  argv.front() = trust.realPath;  // what was checked is what runs
  // The tracker reports failure as an errno value, turned into text here because an empty string
  // means success.
  if (int err = tracker_->start(argv, nullptr); err != 0) return std::strerror(err);
  return {};
}

std::vector<std::string> defaultServiceCommand() {
  const char* program = std::getenv("ORBELAN_TUNNELSVC_PROGRAM");
  // An unset or relative path falls through to the program's own folder.
  if (program != nullptr && *program == '/') return {program, "--console"};
  std::array<char, PATH_MAX> exe{};
  // readlink adds no terminator, so the length comes from n; on failure the path stays empty and
  // the command too.
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  std::string path = n > 0 ? std::string(exe.data(), std::size_t(n)) : std::string();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // For /opt/x/app this gives /opt/x/tunnelsvc.
  return {path.substr(0, slash + 1) + "tunnelsvc", "--console"};
}

}  // namespace tunnelplugin
