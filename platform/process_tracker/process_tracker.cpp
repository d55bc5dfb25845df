/*
 * Starts programs and writes each one down as a pid with its start time, then uses that pair to
 * tell which recorded processes are still the same ones. The record file is the only list:
 * starting and stopping load it, work on the copy and replace the file. Both rely on gone(), which
 * looks in /proc and also reaps, so asking whether a child has ended may consume its exit status.
 */
#include "platform/process_tracker/process_tracker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Waiting is done by polling because a process from an earlier run is not our child, and waitpid
// can only wait for children.
constexpr auto kPollStep = std::chrono::milliseconds(10);

bool stillThere(const TrackedProcess& process) {
  std::optional<unsigned long long> start = processStartTime(process.pid);
  return start && *start == process.startTime;
}

// Reaps the process when it is our child and has ended. The start time is checked
// first, so a reused pid (perhaps another child of ours) is never reaped here.
bool gone(const TrackedProcess& process) {
  if (!stillThere(process)) return true;
  int status = 0;
  // For a process that is not our child this stays false until its /proc entry vanishes or shows
  // another start time.
  return waitpid(process.pid, &status, WNOHANG) == process.pid;  // 0: running; ECHILD: started by an earlier run
}

bool waitGone(const TrackedProcess& process, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The check comes before the deadline test, so a limit of 0 still looks once and reaps a child
  // that has ended.
  while (!gone(process)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

class RecordedProcessTracker final : public ProcessTracker {
 public:
  explicit RecordedProcessTracker(std::string path) : path_(std::move(path)) {}

  int start(const std::vector<std::string>& argv, TrackedProcess* started) override {
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    // The pointers lead into the caller's strings, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program sees the end of its input at once instead of sharing ours.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // There is no PATH search, and the error is the return value, not errno.
    int err = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return err;
    TrackedProcess process{pid, processStartTime(pid).value_or(0)};
    std::vector<TrackedProcess> list = load();
    // Ended entries are dropped before the new one is added, so the new process is listed even if
    // it has already exited.
    std::erase_if(list, [](const TrackedProcess& p) { return gone(p); });
    list.push_back(process);
    save(list);
    if (started) *started = process;
    return 0;
  }

  int stopAll(std::chrono::milliseconds grace) override {
    std::vector<TrackedProcess> running;
    for (const TrackedProcess& process : load())
      if (!gone(process)) running.push_back(process);
    for (const TrackedProcess& process : running) kill(process.pid, SIGTERM);
    // One deadline serves all processes: with a grace of 5000 ms, if the first takes 3000 ms, the
    // second has 2000 ms left.
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (const TrackedProcess& process : running) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (waitGone(process, std::max(left, std::chrono::milliseconds(0)))) continue;
      // Checked again right before the signal: the pid may have been reused meanwhile.
      if (stillThere(process)) kill(process.pid, SIGKILL);
      waitGone(process, std::chrono::seconds(2));
    }
    save({});
    return int(running.size());
  }

  std::vector<TrackedProcess> tracked() const override { return load(); }

 private:
  std::vector<TrackedProcess> load() const {
    std::vector<TrackedProcess> list;
    std::ifstream in(path_);
    TrackedProcess process;
    // A missing file gives an empty list. Pids of 0 or below are skipped because kill() would take
    // them as process groups.
    while (in >> process.pid >> process.startTime)
      if (process.pid > 0) list.push_back(process);
    return list;
  }

  void save(const std::vector<TrackedProcess>& list) const {
    std::string folder = path_.substr(0, path_.rfind('/'));
    if (!folder.empty()) mkdir(folder.c_str(), 0700);
    std::string temporary = path_ + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      for (const TrackedProcess& process : list) out << process.pid << ' ' << process.startTime << '\n';
      if (!out) {
        std::fprintf(stderr, "Cannot write the process record %s\n", path_.c_str());
        return;
      }
    }
    // The mode is set before the rename, so the list appears under its final name already private
    // to its owner.
    chmod(temporary.c_str(), 0600);
    std::rename(temporary.c_str(), path_.c_str());
  }

  std::string path_;
};

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields count from the last ")".
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int number = 3; number < 22; ++number)
    if (!(fields >> field)) return std::nullopt;
  // The loop has consumed 19 fields, 3 to 21, so the next word is field 22.
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

// Unlike gone(), this neither reaps nor compares start times, so a reused pid counts as running.
bool processEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return true;
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  // One blank separates the name from the state: in "7 (sh) Z 1" the ")" is at index 5 and the
  // state at 7.
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

std::unique_ptr<ProcessTracker> makeProcessTracker(std::string recordPath) {
  return std::make_unique<RecordedProcessTracker>(std::move(recordPath));
}

}  // namespace platform
