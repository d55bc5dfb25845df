// The selected page of the home rail, read by the title bar; empty until the home
// page selects one.
#pragma once

#include <optional>

#include "app/kit/controller.h"
#include "app/kit/observable.h"

namespace yarv {

class NavigationRailController final : public kit::Controller {
 public:
  kit::Observable<std::optional<int>> selectedIndex;
};

}  // namespace yarv
