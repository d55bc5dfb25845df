/*
 * Creates the shared bus on first use and never deletes it.
 */
#include "app/shared/base/app_event_bus.h"

namespace appbase {

AppEventBus& AppEventBus::instance() {
  static AppEventBus* bus = new AppEventBus;
  return *bus;
}

}  // namespace appbase
