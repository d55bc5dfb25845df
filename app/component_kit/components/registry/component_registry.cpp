/*
 * Keeps named builders in a vector and runs the one whose name equals the payload's component
 * name. Searches are linear, which keeps registration order, and registering replaces an existing
 * entry, so a name occurs once. The default registry is filled from the builder table.
 */
#include "app/component_kit/components/registry/component_registry.h"

#include <fmt/format.h>

#include "app/component_kit/components/registry/component_builders.h"

namespace tolm {

void ComponentRegistry::registerComponent(const std::string& name, ComponentBuilder builder) {
  for (auto& entry : builders_) {
    if (entry.first == name) {
      entry.second = std::move(builder);
      return;
    }
  }
  builders_.emplace_back(name, std::move(builder));
}

ComponentBuild ComponentRegistry::build(const PreviewPayload& payload) const {
  for (const auto& [name, builder] : builders_) {
    if (name == payload.componentName) {
      // Takes ownership of the raw pointer at once. A builder that returns null gives a false
      // result with an empty error text.
      return {std::unique_ptr<QWidget>(builder(payload)), {}};
    }
  }
  return {nullptr, fmt::format("Component \"{}\" is not registered.", payload.componentName)};
}

bool ComponentRegistry::contains(const std::string& name) const {
  for (const auto& entry : builders_) {
    if (entry.first == name) return true;
  }
  return false;
}

std::vector<std::string> ComponentRegistry::names() const {
  std::vector<std::string> result;
  for (const auto& entry : builders_) result.push_back(entry.first);
  return result;
}

ComponentRegistry createDefaultComponentRegistry() {
  ComponentRegistry registry;
  for (const auto& [name, builder] : kComponentBuilders) registry.registerComponent(name, builder);
  return registry;
}

}  // namespace tolm
