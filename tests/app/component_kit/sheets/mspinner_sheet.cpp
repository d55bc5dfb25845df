// The spinner's two variants at several sizes, a coloured track, and turning icons.
#include "sheet_support.h"

#include <QVariantAnimation>

#include "app/component_kit/components/mspinner/indeterminate_arc.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

// Draws spinners by variant, size, track and icon, each stopped at the same point of its turn so
// that the picture is repeatable. spinner() builds the cells that use a named variant, while the
// track cell writes its own variant as JSON. Once the page is shown, a last step finds the moving
// arcs and freezes them before the sheet takes the picture.
tolm::MSpinner* spinner(std::string_view variant, double size, std::string icon = {}) {
  tolm::MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant(variant);
  props.size = size;
  props.icon = std::move(icon);
  props.theme = &tolm::tolmTheme();
  return new tolm::MSpinner(props);
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mspinner", [](sheet::Sheet& page) {
    for (std::string_view variant : {"default-spinner", "compact-spinner"}) {
      // The length goes along with the pointer because a string_view need not end in a null
      // character.
      page.addRow(QString::fromUtf8(variant.data(), variant.size()),
                  {{"16", spinner(variant, 16)},
                   {"24 (default)", spinner(variant, 24)},
                   {"32", spinner(variant, 32)},
                   {"48", spinner(variant, 48)}});
    }
    tolm::MSpinnerProps tracked;
    tracked.variant = *tolm::VariantConfig::fromJson(tolm::Json::parse(
        R"({"layout": {"strokeWidth": 4}, "appearance": {"color": "color.semantic.type_fg.brand",
            "trackColor": "color.semantic.type_bg.secondary"}})"));
    tracked.size = 48;
    page.addRow("track", {{"secondary track", new tolm::MSpinner(tracked)}});
    page.addRow("icon", {{"loading 24", spinner("default-spinner", 24, "loading")},
                         {"refresh 32", spinner("default-spinner", 32, "refresh")},
                         {"settings 48", spinner("default-spinner", 48, "settings")}});
    // A still picture of a moving arc: show each one part-way through its cycle.
    page.afterShow([&page] {
      // The search covers all descendants of the page, so arcs nested inside spinners are found
      // too; other widgets fail the cast and are skipped.
      for (QWidget* widget : page.page().findChildren<QWidget*>()) {
        auto* arc = dynamic_cast<tolm::IndeterminateArc*>(widget);
        if (!arc) {
          continue;
        }
        auto* animation = const_cast<QVariantAnimation*>(arc->animation());
        // Pausing comes first: the sheet processes events after each step, and a running animation
        // could move on before the picture is taken.
        animation->pause();
        // Multiplying before dividing keeps 3 / 10 from becoming 0 in integer arithmetic; a cycle
        // of 1000 ms would stop at 300 ms.
        animation->setCurrentTime(tolm::IndeterminateArc::kCycleMs * 3 / 10);
      }
    });
  });
}
