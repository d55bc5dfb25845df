// Another client of the X display that takes and drops a selection as fast as it
// can: a compositing manager starting and stopping in a loop, as any program on
// the display may make one look. Header only; link xcb.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace testsupport {

class SelectionFlapper {
 public:
  // Its own connection to $DISPLAY and a window of its own to own the selection with.
  explicit SelectionFlapper(const std::string& selection) : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(selection.size()), selection.c_str());
    if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr)) {
      atom_ = reply->atom;
      std::free(reply);
    }
  }
  // Closing the connection drops a selection it still owns.
  ~SelectionFlapper() { xcb_disconnect(connection_); }
  SelectionFlapper(const SelectionFlapper&) = delete;
  SelectionFlapper& operator=(const SelectionFlapper&) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0 && atom_ != XCB_ATOM_NONE; }

  // Takes and drops the selection `times` times, then takes it once more when
  // `endOwned`; returns once the server has carried it all out.
  void flap(int times, bool endOwned) {
    for (int i = 0; i < times; ++i) once();
    if (endOwned) own(window_);
    sync();
  }

  // Flaps until `stop` is set; returns the number of owner changes made.
  long flapUntil(const std::atomic<bool>& stop) {
    long changes = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 64; ++i) once();
      changes += 128;
      sync();  // keeps the server's backlog of this client short
    }
    return changes;
  }

 private:
  void once() {
    own(window_);
    own(XCB_NONE);
  }
  void own(xcb_window_t owner) { xcb_set_selection_owner(connection_, owner, atom_, XCB_CURRENT_TIME); }
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
};

}  // namespace testsupport
