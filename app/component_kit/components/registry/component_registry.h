#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/component_kit/components/registry/component_definition.h"

namespace tolm {

// Builds components by name from serialisable descriptions.
class ComponentRegistry {
 public:
  // Stores `builder` under `name`; a second registration of a name replaces the first
  // where it stands.
  void registerComponent(const std::string& name, ComponentBuilder builder);

  // The component of the payload's name. An unregistered name gives no widget and the
  // error text: Component "<name>" is not registered.
  ComponentBuild build(const PreviewPayload& payload) const;

  bool contains(const std::string& name) const;
  // Registered names in registration order.
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, ComponentBuilder>> builders_;
};

// The registry of the kit's twelve components, in this order: MButtonSet, MModal,
// MPolicyRow, MListRow, MTabs, MCodeInput, MInput, MStateView, MPopupMenu, MSpinner,
// MSwitch, MIcon (kComponentBuilders).
ComponentRegistry createDefaultComponentRegistry();

}  // namespace tolm
