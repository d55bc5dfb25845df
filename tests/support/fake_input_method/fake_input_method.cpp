#include "tests/support/fake_input_method/fake_input_method.h"

namespace testsupport {

FakeInputMethod::FakeInputMethod(const std::string& busAddress, Kind kind, Answer answer) : answer_(answer) {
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
  if (sd_bus_new(&bus_) < 0) return;
  if (sd_bus_set_address(bus_, busAddress.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0)
    return;
  if (sd_bus_add_object_vtable(bus_, &slot_, isFcitx ? "/controller" : "/org/freedesktop/IBus",
                               isFcitx ? "org.fcitx.Fcitx.Controller1" : "org.freedesktop.IBus", isFcitx ? fcitx : ibus,
                               this) < 0)
    return;
  if (sd_bus_request_name(bus_, isFcitx ? "org.fcitx.Fcitx5" : "org.freedesktop.IBus", 0) < 0) return;
  ok_ = true;
  loop_ = std::thread([this] {
    while (!stop_.load()) {
      int r = sd_bus_process(bus_, nullptr);
      if (r > 0) continue;
      if (r < 0) break;
      sd_bus_wait(bus_, 50'000);
    }
  });
}

FakeInputMethod::~FakeInputMethod() {
  stop_ = true;
  if (loop_.joinable()) loop_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeInputMethod::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeInputMethod::answer(sd_bus_message* m, const std::string& call, sd_bus_error* error) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  if (answer_ == Answer::refuse) {
    sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "no input context has the focus");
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
  return static_cast<FakeInputMethod*>(self)->answer(m, std::string("SetGlobalEngine ") + engine, error);
}

}  // namespace testsupport
