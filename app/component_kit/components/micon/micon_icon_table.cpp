/*
 * Parses the embedded icon JSON once, on first use, and serves SVG text by name, with a short
 * alias list behind the direct lookup. The views it returns point into that static table, so
 * callers need no copy while the program runs.
 */
#include "app/component_kit/components/micon/micon_icon_table.h"

#include <utility>

#include "app/component_kit/core/embedded_data.h"
#include "app/component_kit/core/json.h"

namespace tolm::micon {
namespace {

struct IconTable {
  std::vector<std::pair<std::string, std::string>> documents;
};

const IconTable& table() {
  static const IconTable built = [] {
    IconTable result;
    // The last argument turns exceptions off: malformed JSON gives a discarded value, which is no
    // object, so the table stays empty.
    const Json json = Json::parse(embeddedData("micon_icons.json"), nullptr, false);
    if (!json.is_object()) {
      return result;
    }
    for (const auto& [name, document] : json.items()) {
      if (document.is_string()) {
        result.documents.emplace_back(name, document.get<std::string>());
      }
    }
    return result;
  }();
  return built;
}

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"cn", "china"},
    {"us", "usa"},
    {"right_circle", "rightCircle"},
};

}  // namespace

std::optional<std::string_view> tableDocument(std::string_view name) {
  // Bound by reference, because a view into a copied pair would dangle after the return.
  for (const auto& [key, document] : table().documents) {
    if (key == name) {
      return std::string_view(document);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> resolveSvg(std::string_view name) {
  if (auto document = tableDocument(name)) {
    return document;
  }
  for (const auto& [alias, target] : kAliases) {
    if (alias == name) {
      // Aliases are followed one step only, and a target absent from the table gives none.
      return tableDocument(target);
    }
  }
  return std::nullopt;
}

std::vector<std::string> iconNames() {
  std::vector<std::string> names;
  for (const auto& entry : table().documents) {
    names.push_back(entry.first);
  }
  return names;
}

}  // namespace tolm::micon
