// A stand-in of an input-method framework on a private bus, served from its own
// thread: Fcitx 5's controller (Deactivate) or the IBus daemon (SetGlobalEngine),
// answering each call or refusing it with an error.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/private_bus/private_bus.h"

namespace testsupport {

class FakeInputMethod {
 public:
  enum class Kind { fcitx5, ibus };
  enum class Answer { ok, refuse };

  FakeInputMethod(const std::string& busAddress, Kind kind, Answer answer);
  ~FakeInputMethod();
  FakeInputMethod(const FakeInputMethod&) = delete;
  FakeInputMethod& operator=(const FakeInputMethod&) = delete;

  bool ok() const { return object_ && object_->ok(); }
  // Calls as received: "Deactivate", "SetGlobalEngine xkb:us::eng".
  std::vector<std::string> calls();

 private:
  static int onDeactivate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSetGlobalEngine(sd_bus_message* m, void* self, sd_bus_error* error);
  int answer(sd_bus_message* m, const std::string& call, sd_bus_error* error);

  Answer answer_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::unique_ptr<BusObject> object_;
};

}  // namespace testsupport
