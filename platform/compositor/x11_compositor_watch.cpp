#include "platform/compositor/compositor_watch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

class FixedAnswer final : public CompositorWatch {
 public:
  explicit FixedAnswer(bool compositing) : compositing_(compositing) {}
  bool compositing() const override { return compositing_; }
  void onChange(Listener) override {}

 private:
  bool compositing_;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (reply == nullptr) return XCB_NONE;
  const xcb_window_t owner = reply->owner;
  std::free(reply);
  return owner;
}

// The display's default screen, as the connection was opened ($DISPLAY).
int defaultScreen() {
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  return screen;
}

xcb_screen_t* screenNumber(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == number) return it.data;
  }
  return nullptr;
}

// Qt hands every event of its connection to native filters first; the selection
// notices are read here and never taken from Qt.
class X11CompositorWatch final : public CompositorWatch, public QAbstractNativeEventFilter {
 public:
  X11CompositorWatch(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t selection, uint8_t firstEvent)
      : connection_(connection), selection_(selection), firstEvent_(firstEvent) {
    xcb_xfixes_select_selection_input(connection_, root, selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection_);
    // Asked after the selection, so a change in between is not missed.
    compositing_ = selectionOwner(connection_, selection_) != XCB_NONE;
    told_ = compositing_;
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11CompositorWatch() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool compositing() const override { return compositing_; }
  void onChange(Listener listener) override {
    listener_ = std::move(listener);
    told_ = compositing_;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
    auto* notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
    if (notice->selection != selection_) return false;
    const bool now = notice->owner != XCB_NONE;
    if (now == compositing_) return false;
    compositing_ = now;
    // Told outside Qt's event dispatch (listeners change windows), once however
    // many notices came meanwhile: a program flapping the selection would
    // otherwise queue a reshape of every window per notice.
    if (tellPending_) return false;
    tellPending_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.expired()) return;
          tellPending_ = false;
          if (compositing_ == told_ || !listener_) return;
          told_ = compositing_;
          listener_(told_);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_atom_t selection_;
  uint8_t firstEvent_;
  bool compositing_ = false;
  bool told_ = false;  // the answer the listener has, or had when it came
  bool tellPending_ = false;
  Listener listener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<CompositorWatch> makeDisplayCompositorWatch() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::make_unique<FixedAnswer>(true);
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return std::make_unique<FixedAnswer>(true);
  const int number = defaultScreen();
  xcb_screen_t* screen = screenNumber(connection, number);
  const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S" + std::to_string(number));
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (screen == nullptr || selection == XCB_ATOM_NONE) return std::make_unique<FixedAnswer>(true);
  // Without XFixes no change is heard of: the answer at start stays.
  if (xfixes == nullptr || !xfixes->present) {
    return std::make_unique<FixedAnswer>(selectionOwner(connection, selection) != XCB_NONE);
  }
  // XFixes answers only a client that said which version it speaks.
  std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));
  return std::make_unique<X11CompositorWatch>(connection, screen->root, selection, xfixes->first_event);
}

}  // namespace platform
