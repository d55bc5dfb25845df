// A stand-in of an input-method framework on a private bus, served from its own
// thread: Fcitx 5's controller (Deactivate) or the IBus daemon (SetGlobalEngine),
// answering each call or refusing it with an error.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeInputMethod {
 public:
  enum class Kind { fcitx5, ibus };
  enum class Answer { ok, refuse };

  FakeInputMethod(const std::string& busAddress, Kind kind, Answer answer);
  ~FakeInputMethod();
  FakeInputMethod(const FakeInputMethod&) = delete;
  FakeInputMethod& operator=(const FakeInputMethod&) = delete;

  bool ok() const { return ok_; }
  // Calls as received: "Deactivate", "SetGlobalEngine xkb:us::eng".
  std::vector<std::string> calls();

 private:
  static int onDeactivate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetGlobalEngine(sd_bus_message* m, void* self, sd_bus_error* error);
  int answer(sd_bus_message* m, const std::string& call, sd_bus_error* error);

  Answer answer_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace testsupport
