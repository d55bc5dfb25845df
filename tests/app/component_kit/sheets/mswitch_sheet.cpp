// The switch off and on, in hover, press, focus, disabled and loading, and a few
// variant changes (thumb size, border).
#include <QApplication>
#include <QMouseEvent>

#include "app/component_kit/components/mswitch/mswitch.h"
#include "sheet_support.h"

namespace {

// Draws the switch off and on in its states, then with changed styles, as one PNG. toggle() starts
// from default props and lets an optional callback alter them before the widget is built;
// withStyle() supplies changed variants for such callbacks. Hover, press and focus cannot be set
// through these props, so main keeps pointers to those switches and puts them in their state with
// afterShow steps.
tolm::MSwitch* toggle(bool on, std::function<void(tolm::MSwitchProps&)> change = {}) {
  tolm::MSwitchProps p;
  p.isOpen = on;
  if (change) change(p);
  return new tolm::MSwitch(p);
}

// Merges key by key into copies of the default layout and appearance: given keys replace or add,
// the rest stay. {"thumbSize": 10} with an empty second argument changes the thumb size and
// nothing else.
tolm::VariantConfig withStyle(const tolm::Json& layout, const tolm::Json& appearance) {
  const tolm::VariantConfig& base = tolm::mswitch::getTolmVariant("default-switch");
  tolm::Json l = base.layout();
  tolm::Json a = base.appearance();
  for (const auto& [k, v] : layout.items()) l[k] = v;
  for (const auto& [k, v] : appearance.items()) a[k] = v;
  return base.copyWith({.layout = l, .appearance = a});
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mswitch", [](sheet::Sheet& page) {
    // Called before other steps are added, because steps run in order and the page should have its
    // final width before hover, press and focus are applied.
    page.keepNaturalWidth();
    for (bool on : {false, true}) {
      tolm::MSwitch* hovered = toggle(on);
      tolm::MSwitch* pressed = toggle(on);
      page.addRow(on ? "on" : "off", {
          {"normal", toggle(on)},
          {"hover", hovered},
          {"pressed", pressed},
          {"disabled", toggle(on, [](auto& p) { p.status = "disabled"; })},
          {"loading", toggle(on, [](auto& p) { p.status = "loading"; })},
      });
      page.afterShow([hovered, pressed] {
        // The event is sent straight to the widget, as no real pointer moves over the page. It
        // goes from (-1, -1), outside, to (5, 5), inside.
        QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
        QApplication::sendEvent(hovered, &enter);
        // No release follows, so the switch is still held down when the picture is taken.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(pressed, &press);
      });
    }
    page.addRow("variants", {
        {"thumbSize 10", toggle(false, [](auto& p) { p.variant = withStyle({{"thumbSize", 10}}, {}); })},
        {"thumbSize 10, on", toggle(true, [](auto& p) { p.variant = withStyle({{"thumbSize", 10}}, {}); })},
        {"border 1 #C0C4CC", toggle(false, [](auto& p) {
           p.variant = withStyle({}, {{"borderWidth", 1}, {"borderColor", "#C0C4CC"}});
         })},
        {"56 x 32, radius 6", toggle(true, [](auto& p) {
           p.variant = withStyle({{"width", 56}, {"height", 32}, {"borderRadius", 6}, {"thumbSize", 24}}, {});
         })},
    });
    tolm::MSwitch* keyboard = toggle(true);
    page.addRow("keyboard", {{"Tab focus: ring", keyboard}});
    page.afterShow([keyboard] { keyboard->setFocus(Qt::TabFocusReason); });
  });
}
