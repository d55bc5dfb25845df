#pragma once

#include <optional>
#include <string>

#include "app/component_kit/core/json.h"

namespace tolm {

enum class MPopupMenuItemTone { normal, danger };

// "MPopupMenuItemTone.normal" / "MPopupMenuItemTone.danger".
std::string toString(MPopupMenuItemTone tone);

// "danger" in any case, surrounding spaces ignored, gives danger; anything else normal.
MPopupMenuItemTone parseMPopupMenuItemTone(const Json& value);

// One option of a popup menu.
struct MPopupMenuOption {
  std::string label;
  std::string value;
  std::optional<std::string> icon;  // MIcon name or image path; empty = none
  MPopupMenuItemTone tone = MPopupMenuItemTone::normal;
  std::optional<std::string> semanticIdentifier;

  // A copy with the icon and/or tone replaced; label, value and identifier kept.
  MPopupMenuOption copyWith(std::optional<std::string> newIcon, std::optional<MPopupMenuItemTone> newTone) const;

  friend bool operator==(const MPopupMenuOption&, const MPopupMenuOption&) = default;
};

}  // namespace tolm
