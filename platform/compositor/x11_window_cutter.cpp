/*
 * Trims a widget's visible outline to a region given in device pixels, through the X11 Shape
 * extension when Qt runs on xcb and the server has it, else through Qt's own widget mask. The
 * factory at the end makes that choice once, so a cutter keeps one method for life. Both cutters
 * take an empty region as no cut and skip a request that would change nothing; the X11 one has to
 * remember its past cuts to do so.
 */
#include <QGuiApplication>
#include <QHash>
#include <QTransform>
#include <QWidget>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <vector>

#include "platform/compositor/window_cutter.h"

namespace platform {

namespace {

// Qt scales a mask to device pixels itself, so a cut finer than a logical pixel
// is rounded to whole ones here.
class QtMaskCutter final : public WindowCutter {
 public:
  void cut(QWidget* window, const QRegion& devicePixels) override {
    const qreal ratio = window->devicePixelRatioF();
    // At a ratio of 2, a device rectangle of 200 by 100 becomes 100 by 50 logical pixels.
    const QRegion logical =
        ratio == 1.0 ? devicePixels : QTransform::fromScale(1.0 / ratio, 1.0 / ratio).map(devicePixels);
    // An uncut widget has an empty mask, so an empty request on it ends here.
    if (window->mask() == logical) return;
    if (logical.isEmpty()) {
      window->clearMask();
    } else {
      window->setMask(logical);
    }
  }
};

class X11ShapeCutter final : public WindowCutter {
 public:
  explicit X11ShapeCutter(xcb_connection_t* connection) : connection_(connection) {}

  void cut(QWidget* window, const QRegion& devicePixels) override {
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    if (id == XCB_NONE) return;  // cut when it is shown
    const auto last = cuts_.constFind(window);
    if (last == cuts_.constEnd()) {
      if (devicePixels.isEmpty()) return;  // never cut
      // Connected only at a widget's first cut: the entry then stays, even for an empty region,
      // until the widget is destroyed, so no second connection is made.
      QObject::connect(window, &QObject::destroyed, &forgetting_, [this, window] { cuts_.remove(window); });
    } else if (last->window == id && last->region == devicePixels) {
      return;
    }
    cuts_.insert(window, Cut{id, devicePixels});
    if (devicePixels.isEmpty()) {
      xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    } else {
      std::vector<xcb_rectangle_t> rectangles;
      rectangles.reserve(static_cast<size_t>(devicePixels.rectCount()));
      for (const QRect& r : devicePixels) {
        rectangles.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                              static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
      }
      xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                           static_cast<uint32_t>(rectangles.size()), rectangles.data());
    }
    // xcb buffers its requests; without this the cut could wait for some later flush.
    xcb_flush(connection_);
  }

 private:
  struct Cut {
    xcb_window_t window;  // a window made again on the display is cut again
    QRegion region;
  };
  xcb_connection_t* connection_;
  QHash<QWidget*, Cut> cuts_;
  // Declared after cuts_ so that it is destroyed first, while the hash still exists.
  QObject forgetting_;  // ends the forgetting when the cutter goes before its windows
};

}  // namespace

std::unique_ptr<WindowCutter> makeDisplayWindowCutter() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::make_unique<QtMaskCutter>();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return std::make_unique<QtMaskCutter>();
  // The reply belongs to the connection's cache and must not be freed.
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  if (shape == nullptr || !shape->present) return std::make_unique<QtMaskCutter>();
  return std::make_unique<X11ShapeCutter>(connection);
}

}  // namespace platform
