#pragma once

#include <string_view>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/component_kit/variants/variant_builder.h"

namespace tolm {

// Derives button-set variants, for example a danger text button:
//   createMButtonSetVariant(mbutton_set::getTolmVariant("text-fill"))
//       .setItemColor("color.semantic.type_fg.danger")
//       .setItemDefaultsProperty("$active", Json{{"color", "color.semantic.type_bg.danger"},
//                                               {"backgroundColor", ""}, {"borderColor", ""}})
//       .toConfig();
//
// The item setters change the default and every item that followed it (no value of
// its own, an empty one, or one equal to the old default); items with a value of
// their own keep it.
class MButtonSetVariantBuilder final : public VariantBuilder<MButtonSetVariantBuilder> {
 public:
  static MButtonSetVariantBuilder wrap(const VariantConfig& config) {
    return MButtonSetVariantBuilder(config);
  }

  MButtonSetVariantConfig toConfig() const;

  MButtonSetVariantBuilder setItemColor(Json value) const;
  MButtonSetVariantBuilder setItemBorderColor(Json value) const;
  MButtonSetVariantBuilder setItemBackgroundColor(Json value) const;
  MButtonSetVariantBuilder setItemHorizontalPadding(Json value) const;
  MButtonSetVariantBuilder setItemBorderRadius(Json value) const;
  MButtonSetVariantBuilder setItemMinWidth(Json value) const;  // "btnMinWidth"

 private:
  explicit MButtonSetVariantBuilder(const VariantConfig& config) : VariantBuilder(config) {}

  MButtonSetVariantBuilder setItemLayers(std::string_view key, const Json& value) const;
};

// A builder over a deep copy of `config`.
MButtonSetVariantBuilder createMButtonSetVariant(const VariantConfig& config);

}  // namespace tolm
