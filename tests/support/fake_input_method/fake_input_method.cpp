/*
 * Publishes one bus object under the name, path and interface of the chosen framework. Its method
 * handler gets the instance back through the user-data pointer, turns the message into a call text
 * and passes it to answer(), which records it and then replies or refuses.
 */
#include "tests/support/fake_input_method/fake_input_method.h"

namespace testsupport {

FakeInputMethod::FakeInputMethod(const std::string& busAddress, Kind kind, Answer answer) : answer_(answer) {
  // The tables are static because sd-bus keeps referring to a vtable while it is registered, which
  // outlasts this constructor.
  static const sd_bus_vtable fcitx[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Deactivate", "", "", &FakeInputMethod::onDeactivate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable ibus[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetGlobalEngine", "s", "", &FakeInputMethod::onSetGlobalEngine, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  const bool isFcitx = kind == Kind::fcitx5;
  object_ = std::make_unique<BusObject>(busAddress, isFcitx ? "org.fcitx.Fcitx5" : "org.freedesktop.IBus",
                                        isFcitx ? "/controller" : "/org/freedesktop/IBus",
                                        isFcitx ? "org.fcitx.Fcitx.Controller1" : "org.freedesktop.IBus",
                                        isFcitx ? fcitx : ibus, this);
}

// The bus object is the last member and so is destroyed first, while the mutex and the call list
// its handlers use still exist.
FakeInputMethod::~FakeInputMethod() = default;

std::vector<std::string> FakeInputMethod::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Records the call before deciding, so refused calls are listed too. The lock covers only the
// list, as the answer is fixed at construction.
int FakeInputMethod::answer(sd_bus_message* m, const std::string& call, sd_bus_error* error) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  if (answer_ == Answer::refuse) {
    sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "no input context has the focus");
    // A negative return with the error filled in makes sd-bus send that error to the caller.
    return -1;
  }
  return sd_bus_reply_method_return(m, "");
}

int FakeInputMethod::onDeactivate(sd_bus_message* m, void* self, sd_bus_error* error) {
  return static_cast<FakeInputMethod*>(self)->answer(m, "Deactivate", error);
}

int FakeInputMethod::onSetGlobalEngine(sd_bus_message* m, void* self, sd_bus_error* error) {
  const char* engine = nullptr;
  int r = sd_bus_message_read(m, "s", &engine);
  if (r < 0) return r;
  // The engine text belongs to the message, so it is copied into the recorded string.
  return static_cast<FakeInputMethod*>(self)->answer(m, std::string("SetGlobalEngine ") + engine, error);
}

}  // namespace testsupport
