#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/component_kit/core/json.h"

namespace tolm {

// One named style configuration of a component (its "variant").
//
//   layout               map   sizes, gaps, paddings, alignment, direction
//   appearance           map   colours, borders, radii, shadows, type styles
//   itemDefaults         map   style shared by every item of a multi-item component
//   item                 list  per-item maps, index-aligned with the items; an entry
//                              overrides itemDefaults for its item
//   breakpoints          list  {"id": text, "minWidth": number or numeric text}
//   responsiveOverrides  map   "layout"/"appearance"/"ItemDefaults": id -> overlay map;
//                              "Item": list, entry i is id -> overlay map for item i
//
// Style maps may hold state layers ("$hover", "$active", "$disabled", "$focus") and
// inline state maps; StateStyleResolver flattens them. Values are token paths,
// literals, derivation rule names or "" for "not set"; ThemeResolver resolves them.
//
// A VariantConfig is immutable and cheap to copy: copies share the maps. The
// generated variants are shared by every caller; derive a changed one with a
// variant builder (variant_builder.h), which copies deeply first.
class VariantConfig {
 public:
  // Fields to replace in copyWith; absent ones are carried over.
  struct Changes {
    std::optional<Json> layout;
    std::optional<Json> appearance;
    std::optional<Json> itemDefaults;
    std::optional<Json> item;  // a list of maps
  };

  VariantConfig();  // every field empty

  // Reads the JSON form. "ItemDefaults" falls back to "itemDefaults"; "Item" to
  // "item", then "children". Non-map sections become empty maps. An item or
  // breakpoint section that holds a value but is not a list is rejected: nothing is
  // returned and `error` (when given) says why.
  static std::optional<VariantConfig> fromJson(const Json& json, std::string* error = nullptr);

  // "layout", "appearance", "ItemDefaults", "Item"; then "breakpoints" and
  // "responsiveOverrides" only when not empty.
  Json toJson() const;

  // A variant with the given fields replaced; the others (and always breakpoints and
  // responsiveOverrides) are shared with this one.
  VariantConfig copyWith(Changes changes) const;

  const Json& layout() const { return *layout_; }
  const Json& appearance() const { return *appearance_; }
  const Json& itemDefaults() const { return *itemDefaults_; }
  const Json& item() const { return *item_; }  // list of maps
  const Json& breakpoints() const { return *breakpoints_; }  // list of maps
  const Json& responsiveOverrides() const { return *responsiveOverrides_; }

  // True when both hold the very same six sections: "the same variant object".
  bool sharesStorageWith(const VariantConfig& other) const;

  // Equal contents.
  friend bool operator==(const VariantConfig& a, const VariantConfig& b);

 protected:
  using Section = std::shared_ptr<const Json>;
  VariantConfig(Section layout, Section appearance, Section itemDefaults, Section item,
                Section breakpoints, Section responsiveOverrides);

 private:
  friend VariantConfig cloneConfig(const VariantConfig& config);

  Section layout_;
  Section appearance_;
  Section itemDefaults_;
  Section item_;
  Section breakpoints_;
  Section responsiveOverrides_;
};

// A component's typed variant (MButtonSetVariantConfig and the like): the same six
// sections, shared with the VariantConfig it was made from.
//   class MModalVariantConfig final : public TypedVariantConfig<MModalVariantConfig> {};
template <class Derived>
class TypedVariantConfig : public VariantConfig {
 public:
  TypedVariantConfig() = default;

  static Derived fromVariantConfig(const VariantConfig& config) {
    Derived typed;
    static_cast<VariantConfig&>(typed) = config;
    return typed;
  }
};

// A deep copy: every section is copied, nothing is shared with `config`.
VariantConfig cloneConfig(const VariantConfig& config);

}  // namespace tolm
