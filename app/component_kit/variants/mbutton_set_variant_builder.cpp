/*
 * Changes one style key of a button set in the defaults and in the items that follow them; each
 * item setter only supplies its JSON key to setItemLayers, which chains the base class's copying
 * edits.
 */
#include "app/component_kit/variants/mbutton_set_variant_builder.h"

#include "app/component_kit/core/text_form.h"

namespace tolm {

MButtonSetVariantConfig MButtonSetVariantBuilder::toConfig() const {
  // The qualified name matters: a plain toConfig() would call this method again without end.
  return MButtonSetVariantConfig::fromVariantConfig(VariantBuilder::toConfig());
}

MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemLayers(std::string_view key,
                                                                 const Json& value) const {
  // Must stay a named local, since oldDefault and items point into it while the loop runs.
  const VariantConfig current = VariantBuilder::toConfig();
  const Json* oldDefault = jsonEntry(current.itemDefaults(), key);
  MButtonSetVariantBuilder result = setItemDefaultsProperty(key, value);
  const Json& items = current.item();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json* own = jsonEntry(items[i], key);
    // With an old default of "#111", an item holding nothing, "" or "#111" takes the new value and
    // one holding "#222" keeps its own. holdsValue comes first so that *own is not read for a
    // missing key.
    const bool followsDefault = !holdsValue(own) || textForm(*own).empty() ||
                                (oldDefault != nullptr && *own == *oldDefault);
    if (followsDefault) {
      Json styles = Json::object();
      writeEntry(styles, key, value);
      // setItemStyle leaves its builder unchanged, so without the assignment the edit would be
      // lost.
      result = result.setItemStyle(i, styles);
    }
  }
  return result;
}

MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemColor(Json value) const {
  return setItemLayers("color", value);
}
MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemBorderColor(Json value) const {
  return setItemLayers("borderColor", value);
}
MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemBackgroundColor(Json value) const {
  return setItemLayers("backgroundColor", value);
}
MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemHorizontalPadding(Json value) const {
  return setItemLayers("horizontalPadding", value);
}
MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemBorderRadius(Json value) const {
  return setItemLayers("borderRadius", value);
}
MButtonSetVariantBuilder MButtonSetVariantBuilder::setItemMinWidth(Json value) const {
  return setItemLayers("btnMinWidth", value);
}

MButtonSetVariantBuilder createMButtonSetVariant(const VariantConfig& config) {
  return MButtonSetVariantBuilder::wrap(config);
}

}  // namespace tolm
