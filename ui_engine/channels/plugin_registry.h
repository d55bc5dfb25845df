// Plug-ins registered by name on one side's messenger. A plug-in sets up its channels
// on the registrar's messenger and is kept alive by the registry for the whole run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui_engine/channels/binary_messenger.h"

namespace uiengine {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  PluginRegistrar(BinaryMessenger& messenger, std::string name) : messenger_(messenger), name_(std::move(name)) {}
  BinaryMessenger& messenger() const { return messenger_; }
  const std::string& name() const { return name_; }
  // Hands the plug-in object to the registry, which owns it from now on.
  void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

 private:
  BinaryMessenger& messenger_;
  std::string name_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

class PluginRegistry {
 public:
  explicit PluginRegistry(BinaryMessenger& messenger) : messenger_(messenger) {}

  // The registrar for `name`, made on first use; the same one for later asks.
  PluginRegistrar& registrarFor(const std::string& name);
  bool hasPlugin(const std::string& name) const { return registrars_.count(name) != 0; }
  // Names in registration order.
  const std::vector<std::string>& pluginNames() const { return order_; }

 private:
  BinaryMessenger& messenger_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
  std::vector<std::string> order_;
};

}  // namespace uiengine
