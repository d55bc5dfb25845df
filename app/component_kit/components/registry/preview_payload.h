#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "app/component_kit/core/json.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// The serialisable description a registry builder makes a component from.
struct PreviewPayload {
  std::string componentName;
  Json props = Json::object();         // plain properties: texts, numbers, flags, lists, maps
  Json propDefaults = Json::object();  // consulted when a property is absent or null
  VariantConfig variant;
  const Json* theme = &tolmTheme();
  std::function<void(bool)> onChanged;   // switch, policy row
  std::function<void(int)> onPolicyTap;  // policy row
  // Values that are not plain data, by property name: child widgets (QWidget*, taken
  // over by the built component), controllers (MTabsController*, MSwitchController*,
  // TextController*), callbacks, a spinner variant (VariantConfig), input formatters
  // (InputFilterList), a validator, an AutovalidateMode. A value of another type
  // counts as absent.
  std::map<std::string, std::any> objects;

  // The property, else the default's "value" (for a map entry) or the default itself;
  // null when neither holds a value.
  Json propOrDefault(const std::string& key) const;
  // The property when present and not null, else null.
  Json prop(const std::string& key) const;

  // The object of type T under `key`, or nullptr (absent or another type).
  template <class T>
  const T* object(const std::string& key) const {
    const auto it = objects.find(key);
    return it == objects.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

}  // namespace tolm
