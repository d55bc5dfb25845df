/*
 * Creates the spinner for a loading state view, filling in a built-in look when the caller passes
 * no variant.
 */
#include "app/component_kit/components/mstate_view/state_view_spinner.h"

#include "app/component_kit/components/mspinner/m_spinner.h"

namespace tolm {
namespace {

// The spinner look a state view uses when its caller gives none.
const VariantConfig& inlineSpinnerVariant() {
  // Parsed once and then shared. The result is dereferenced unchecked, so an edit to this literal
  // must keep it a valid variant.
  static const VariantConfig variant = *VariantConfig::fromJson(Json::parse(R"({
    "layout": {"strokeWidth": 3, "rotationDuration": 1000},
    "appearance": {"color": "color.semantic.type_fg.brand", "trackColor": "color.semantic.type_bg.transparent"}
  })"));
  return variant;
}

}  // namespace

QWidget* createStateViewSpinner(const std::optional<VariantConfig>& variant, double size, const std::string& icon,
                                const Json& theme, QWidget* parent) {
  MSpinnerProps props;
  props.variant = variant.value_or(inlineSpinnerVariant());
  props.size = size;
  props.icon = icon;
  // Only the address is handed over, so the theme must outlive the spinner's use of it.
  props.theme = &theme;
  return new MSpinner(std::move(props), parent);
}

}  // namespace tolm
