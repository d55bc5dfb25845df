/*
 * Converts an option's tone to and from text and makes changed copies of options; unknown tone
 * text falls back to normal rather than failing.
 */
#include "app/component_kit/components/mpopup_menu/mpopup_menu_option.h"

#include <algorithm>
#include <cctype>

#include "app/component_kit/core/text_form.h"

namespace tolm {

std::string toString(MPopupMenuItemTone tone) {
  return tone == MPopupMenuItemTone::danger ? "MPopupMenuItemTone.danger" : "MPopupMenuItemTone.normal";
}

MPopupMenuItemTone parseMPopupMenuItemTone(const Json& value) {
  std::string text(strip(textForm(value)));
  // std::tolower is undefined for negative values, hence unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == "danger" ? MPopupMenuItemTone::danger : MPopupMenuItemTone::normal;
}

MPopupMenuOption MPopupMenuOption::copyWith(std::optional<std::string> newIcon,
                                            std::optional<MPopupMenuItemTone> newTone) const {
  MPopupMenuOption copy = *this;
  // An absent argument keeps the old icon, so this cannot reset one to none.
  if (newIcon) copy.icon = std::move(newIcon);
  if (newTone) copy.tone = *newTone;
  return copy;
}

}  // namespace tolm
