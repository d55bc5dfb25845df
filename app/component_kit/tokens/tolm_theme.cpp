#include "app/component_kit/tokens/tolm_theme.h"

#include "app/component_kit/core/embedded_data.h"

namespace tolm {

const Json& tolmTheme() {
  // The data is built in; a damaged copy leaves an empty tree, and every reader
  // then falls back to its own defaults.
  static const Json tree = [] {
    Json parsed = Json::parse(embeddedData("tolm_theme.json"), nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() ? parsed : Json::object();
  }();
  return tree;
}

}  // namespace tolm
