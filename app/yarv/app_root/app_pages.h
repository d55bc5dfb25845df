// The route table of the desktop window and the screens its thin pages host.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kit {
class Navigator;
}

namespace yarv {

struct AppRoute {
  QString name;
  // Shown without a transition (the navigator has none, so every route is).
  bool instant = false;
};

class AppPages {
 public:
  static const std::vector<AppRoute>& routes();
  // Defines every route of the table on `navigator`.
  static void define(kit::Navigator& navigator);
  // Points the thin pages' body factories at the shared screens.
  static void useSharedScreens();
};

}  // namespace yarv
