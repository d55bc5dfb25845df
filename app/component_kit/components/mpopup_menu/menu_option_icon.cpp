#include "app/component_kit/components/mpopup_menu/menu_option_icon.h"

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_style.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {
namespace {

// The fixed look the menu gives its option icons.
const VariantConfig& optionIconVariant() {
  static const VariantConfig variant = *VariantConfig::fromJson(Json::parse(R"({
    "layout": {"width": "1em", "height": "1em"},
    "appearance": {"color": "color.semantic.type_fg.default",
                   "disabledColor": "color.semantic.type_fg.auxiliary",
                   "fontSize": "font_size.semantic.type.bodyText"},
    "ItemDefaults": {"cursor": "default"},
    "Item": [{}]
  })"));
  return variant;
}

}  // namespace

QWidget* createMenuOptionIcon(const std::string& icon, const QColor& color, double size, const Json& theme,
                              QWidget* parent) {
  MIconProps props;
  props.variant = optionIconVariant();
  props.icon = icon;
  props.fill = hex(color);
  props.width = size;
  props.height = size;
  props.theme = &theme;
  return new MIcon(std::move(props), parent);
}

}  // namespace tolm
