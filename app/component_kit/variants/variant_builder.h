#pragma once

#include <cstddef>
#include <string_view>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// A fluent editor that derives a variant without touching the shared one it starts
// from. It holds a deep copy no one else references; every edit returns a new
// builder of the concrete type and leaves this one unchanged; toConfig hands out a
// fresh deep copy.
//
// `Derived` supplies `static Derived wrap(const VariantConfig&)`, which makes a new
// builder over a deep copy of the variant.
template <class Derived>
class VariantBuilder {
 public:
  // A deep copy of the held variant.
  VariantConfig toConfig() const { return cloneConfig(config_); }

  // `styles` written over a copy of itemDefaults (keys replaced in place, new ones
  // appended; a state-layer key such as "$active" replaces the whole layer).
  Derived setItemDefaults(const Json& styles) const {
    Json defaults = config_.itemDefaults();
    writeOver(defaults, jsonMapView(styles));
    return Derived::wrap(config_.copyWith({.itemDefaults = std::move(defaults)}));
  }

  Derived setItemDefaultsProperty(std::string_view key, Json value) const {
    Json styles = Json::object();
    writeEntry(styles, key, std::move(value));
    return setItemDefaults(styles);
  }

  // `styles` written over a copy of item `index`; empty maps are appended until that
  // item exists.
  Derived setItemStyle(std::size_t index, const Json& styles) const {
    Json items = config_.item();
    while (items.size() <= index) {
      items.push_back(Json::object());
    }
    writeOver(items[index], jsonMapView(styles));
    return Derived::wrap(config_.copyWith({.item = std::move(items)}));
  }

 protected:
  explicit VariantBuilder(const VariantConfig& config) : config_(cloneConfig(config)) {}

  const VariantConfig& held() const { return config_; }

 private:
  VariantConfig config_;
};

}  // namespace tolm
