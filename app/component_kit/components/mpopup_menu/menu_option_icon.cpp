/*
 * Turns one option's icon name, color and size into a ready MIcon widget: the color goes in as hex
 * text and the one size sets both width and height, so the icon is square.
 */
#include "app/component_kit/components/mpopup_menu/menu_option_icon.h"

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_style.h"

namespace tolm {

QWidget* createMenuOptionIcon(const std::string& icon, const QColor& color, double size, const Json& theme,
                              QWidget* parent) {
  MIconProps props;
  props.variant = micon::embeddedIconVariant();
  props.icon = icon;
  props.fill = hex(color);
  props.width = size;
  props.height = size;
  props.theme = &theme;
  return new MIcon(std::move(props), parent);
}

}  // namespace tolm
