// Every icon of the built-in table, and the icon's looks: tint, fill, disabled,
// loading, rotation, sizes, own colours and the unknown-name fallback.
#include "sheet_support.h"

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_icon_table.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

// The common starting point of every icon here: the default variant, the shared theme and no size,
// so the icon falls back to its default size unless a caller sets one.
tolm::MIconProps props(const std::string& icon) {
  tolm::MIconProps p;
  p.variant = tolm::micon::getTolmVariant();
  p.icon = icon;
  p.theme = &tolm::tolmTheme();
  return p;
}

// Takes the props by value, so callers that pass a variable keep their own copy.
tolm::MIcon* icon(tolm::MIconProps p) { return new tolm::MIcon(std::move(p)); }

// Uses one edge for both width and height, which gives a square icon.
tolm::MIcon* sized(const std::string& name, double edge) {
  auto p = props(name);
  p.width = edge;
  p.height = edge;
  return icon(p);
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "micon", [](sheet::Sheet& page) {
    const auto names = tolm::micon::iconNames();
    const size_t perRow = 12;
    // Steps through the names twelve at a time. With 30 names the rows would start at 0, 12 and
    // 24, and the std::min below ends the last one after six icons.
    for (size_t start = 0; start < names.size(); start += perRow) {
      std::vector<sheet::Sheet::Cell> cells;
      for (size_t i = start; i < std::min(names.size(), start + perRow); ++i) {
        auto p = props(names[i]);
        p.width = 24;
        p.height = 24;
        // Flags and brand marks are drawn in their own colours.
        p.fillUnset = names[i] == "china" || names[i] == "usa" || names[i] == "google";
        cells.push_back({QString::fromStdString(names[i]), icon(p)});
      }
      // Only the first row is titled; the others continue the same table.
      page.addRow(start == 0 ? "table (24)" : "", cells);
    }

    // Each variable from here on starts from fresh props and changes one aspect, so a difference
    // from the "normal" cell has a single cause.
    auto disabled = props("settings");
    disabled.disabled = true;
    auto loading = props("settings");
    loading.loading = true;
    auto brand = props("shield");
    brand.fill = "color.semantic.type_fg.brand";
    auto warning = props("warning");
    warning.fill = "color.semantic.type_fg.warning";
    auto rotated = props("arrowRight");
    rotated.rotate = 90;
    auto ownColours = props("china");
    // The red is there on purpose: with fillUnset also set, the flag must keep its own colours,
    // and any red tint would show that the fill was applied after all.
    ownColours.fill = "#FF0000";
    ownColours.fillUnset = true;
    // A name chosen to be absent from the table, which brings up the fallback.
    auto unknown = props("noSuchIcon");
    page.addRow("looks (default 14)",
                {{"normal", icon(props("settings"))},
                 {"disabled", icon(disabled)},
                 {"loading", icon(loading)},
                 {"fill brand", icon(brand)},
                 {"fill warning", icon(warning)},
                 {"rotate 90", icon(rotated)},
                 {"fillUnset", icon(ownColours)},
                 {"unknown name", icon(unknown)}});
    // The first cell sets no size and shows the default; the others set it explicitly.
    page.addRow("sizes", {{"14", icon(props("account"))},
                          {"20", sized("account", 20)},
                          {"32", sized("account", 32)},
                          {"48", sized("account", 48)},
                          {"cn 32", sized("cn", 32)},
                          {"us 32", sized("us", 32)}});
  });
}
