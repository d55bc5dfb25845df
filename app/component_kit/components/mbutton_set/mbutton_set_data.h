#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolm {

// A button's status: loading and disabled both make it inert; loading also shows a
// progress ring in place of its content.
enum class MButtonStatus { normal, loading, disabled };

// "MButtonStatus.normal", "MButtonStatus.loading", "MButtonStatus.disabled".
std::string_view statusText(MButtonStatus status);

// One button of a button set.
struct MButtonSetDataItem {
  std::optional<std::string> semanticIdentifier;  // identifier (object name), e.g. "common.dialog.ok"
  std::string text;                               // blank = no label
  std::optional<std::string> icon;                // icon name or image path
  MButtonStatus status = MButtonStatus::normal;
  std::optional<std::string> width;   // over the style's "width"
  std::optional<std::string> height;  // over the style's "height"
  std::optional<int> maxLines;        // over the style's "maxLines"
  std::optional<std::string> overflow;  // over the style's "overflow"
};

}  // namespace tolm
