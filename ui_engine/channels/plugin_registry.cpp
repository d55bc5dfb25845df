// Registrars handed out by name.
#include "ui_engine/channels/plugin_registry.h"

namespace uiengine {

PluginRegistrar& PluginRegistry::registrarFor(const std::string& name) {
  auto& slot = registrars_[name];
  if (!slot) {
    slot = std::make_unique<PluginRegistrar>(messenger_, name);
    order_.push_back(name);
  }
  return *slot;
}

}  // namespace uiengine
