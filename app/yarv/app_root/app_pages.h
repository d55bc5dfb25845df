// The route table of the desktop window and the screens its thin pages host.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "app/kit/navigator.h"

namespace yarv {

struct AppRoute {
  QString name;
  // Shown at once; the other routes come in through the navigator's cross-fade.
  bool instant = false;
};

// Keeps the names of the routes on the window's stack, in the order they came.
class RouteObservers final : public kit::RouteObserver {
 public:
  void didPush(const QString& route, const QString& previousRoute) override;
  void didPop(const QString& route, const QString& previousRoute) override;
  void didRemove(const QString& route, const QString& previousRoute) override;
  // The new name takes the old one's place, except the first entry, which stays.
  void didReplace(const QString& newRoute, const QString& oldRoute) override;
};

class AppPages {
 public:
  // The root's navigator observer and the history it writes (never cleared).
  static RouteObservers& observer();
  static QStringList& history();

  static const std::vector<AppRoute>& routes();
  // Defines every route of the table on `navigator`.
  static void define(kit::Navigator& navigator);
  // Points the thin pages' body factories at the shared screens.
  static void useSharedScreens();
};

}  // namespace yarv
