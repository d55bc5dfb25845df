/*
 * Asks the X11 window manager to add or remove a window's skip-taskbar state by sending a client
 * message to the root window. The state names are first turned into atoms with blocking round
 * trips, so a call waits on the X server. A true result means the request was flushed, not that
 * the window manager honoured it.
 */
#include "platform/x11_taskbar/x11_taskbar.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstring>

namespace platform {

namespace {

// With only_if_exists at 0 the server creates a missing name, so XCB_ATOM_NONE means the round
// trip failed.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t value = reply->atom;
  free(reply);
  return value;
}

}  // namespace

bool setSkipTaskbar(QWindow* window, bool skip) {
  // Other platforms (offscreen among them) may still answer the X11 interface, but
  // without a display connection.
  if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
  const xcb_atom_t skipAtom = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skipAtom == XCB_ATOM_NONE) return false;
  // winId() creates the native window if there is none yet.
  const auto id = static_cast<xcb_window_t>(window->winId());
  // A mapped window asks the window manager; the root receives the request.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = state;
  event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  // data32[2] stays 0 from the initialiser, so no second state changes along with this one.
  event.data.data32[1] = skipAtom;
  event.data.data32[3] = 1;  // normal application
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  return true;
}

}  // namespace platform
