#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// Folders searched for the `wireguard-go` program, in order: the folder of the
// running program, then /usr/bin. Never the current folder or PATH.
std::vector<std::string> defaultWireGuardGoSearchDirs();

// Absolute path of the first executable `wireguard-go` in `dirs`. ENOENT when
// there is none; when one is there but cannot be run, the errno of the first such
// one, and `problem` names it with the reason.
int locateWireGuardGo(const std::vector<std::string>& dirs, std::string* path, std::string* problem = nullptr);

// Runs `<binary> --version` and packs its first two version numbers as
// major << 16 | minor. Returns 0 or an errno value.
int queryWireGuardGoVersion(const std::string& binary, std::uint32_t* version);

// `<binary> --version` started at construction and read when first asked, so
// the program answers while the caller goes on with other work.
class WireGuardGoVersionQuery {
 public:
  explicit WireGuardGoVersionQuery(const std::string& binary);
  ~WireGuardGoVersionQuery();  // reaps the program if nobody asked
  WireGuardGoVersionQuery(const WireGuardGoVersionQuery&) = delete;
  WireGuardGoVersionQuery& operator=(const WireGuardGoVersionQuery&) = delete;

  // The first call waits for the program; later calls give the same answer.
  // Returns 0 or an errno value, as queryWireGuardGoVersion.
  int result(std::uint32_t* version);

 private:
  void finish();

  std::mutex lock_;
  bool finished_ = false;
  int err_ = 0;
  std::uint32_t version_ = 0;
  pid_t pid_ = -1;
  int outputFd_ = -1;
};

// One `wireguard-go` process in the foreground for one adapter. The process
// creates the TUN device in the network namespace of the thread that starts it
// and removes it when it ends. It is sent SIGTERM when the service process
// ends (not when the starting thread does), and is watched: an end that stop()
// did not ask for is reported through the exit callback.
class WireGuardGoProcess {
 public:
  using OutputSink = std::function<void(std::string_view line)>;

  // Starts the program and waits until its control socket answers.
  // Returns 0, or EEXIST when the name is taken, or another errno value. When
  // the program ended or did not answer, `problem` says so with the program's
  // file, its exit status and the last lines it wrote.
  static int start(const std::string& binary, const std::string& adapterName,
                   std::unique_ptr<WireGuardGoProcess>* process, std::string* problem = nullptr);

  ~WireGuardGoProcess();
  WireGuardGoProcess(const WireGuardGoProcess&) = delete;
  WireGuardGoProcess& operator=(const WireGuardGoProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& adapterName() const { return adapterName_; }

  // Lines the program writes go to `sink` while one is set; otherwise dropped.
  // Its complaint during a stop about the MTU of the link its own shutdown
  // removed comes as a line that says so, not as its error.
  void setOutputSink(OutputSink sink);

  // Called once, on the process's own reader thread, when the program ends by
  // itself (killed, crashed); never for an end that stop() brought about.
  void setExitCallback(std::function<void()> onExit);

  // True until the process has ended.
  bool running();

  // SIGTERM, a wait of up to 5 s, then SIGKILL; always reaps the process.
  void stop();

 private:
  WireGuardGoProcess(pid_t pid, int outputFd, std::string adapterName);
  void readOutput(int fd);
  void keepLine(const std::string& line);
  // The line for the sink: the program's own, or what it means when the
  // program's own words would mislead.
  std::string_view describeLine(std::string_view line) const;
  // The last lines the program wrote, " | " between them; waits a little for
  // the end of its output when it has ended.
  std::string lastLines();
  std::string describeEnd() const;
  bool reap(bool block);
  void reportExit();
  void removeStaleSocket();

  pid_t pid_;
  int pidFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> exitReported_{false};
  std::function<void()> onExit_;  // under sinkLock_
  std::string adapterName_;
  bool reaped_ = false;
  int exitStatus_ = -1;  // waitpid's status once reaped here; -1 when unknown
  std::thread reader_;
  std::mutex sinkLock_;
  OutputSink sink_;
  std::deque<std::string> recentLines_;  // under sinkLock_
  bool outputEnded_ = false;             // under sinkLock_
  std::condition_variable outputEndedSignal_;
};

}  // namespace platform
