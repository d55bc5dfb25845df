// The controller of a screen: lives in the service locator for exactly as long as
// its view, owns its UI action bus and asks its view for anything visible only by
// posting actions on that bus.
#pragma once

#include <QVariant>

#include "app/kit/controller.h"
#include "app/shared/base/ui_action_bus.h"

namespace appbase {

class BaseController : public kit::Controller {
 public:
  UiActionBus& uiActionBus() { return bus_; }

  // Posts on this controller's bus; nothing happens when no view listens.
  void emitUiAction(UiActionType type, const QVariant& data1 = {}, const QVariant& data2 = {},
                    const QVariant& data3 = {}) {
    bus_.emitAction(type, data1, data2, data3);
  }

 protected:
  // The screen's own start; runs inside the locator's put, before any view handler
  // exists, so actions posted here are lost.
  virtual void init() {}

  void onInit() override { init(); }
  void onClose() override { bus_.close(); }

 private:
  UiActionBus bus_;
};

// For views that need no logic of their own.
class CommonEmptyController final : public BaseController {};

}  // namespace appbase
