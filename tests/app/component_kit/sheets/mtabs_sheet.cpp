// The tabs: selection on each tab, hover and press, a centred narrow underline,
// padding, and a long label.
#include <QApplication>
#include <QEvent>
#include <QTest>

#include "app/component_kit/components/mtabs/mtabs.h"
#include "sheet_support.h"

namespace {

tolm::MTabs* tabs(int selected, std::function<void(tolm::MTabsProps&)> change = {}) {
  tolm::MTabsProps p;
  p.tabs = {"Code sign-in", "Password", "Passkey"};
  p.selectedIndex = selected;
  if (change) change(p);
  return new tolm::MTabs(p);
}

tolm::VariantConfig withLayout(const tolm::Json& layout) {
  const tolm::VariantConfig& base = tolm::mtabs::getTolmVariant("default-tabs");
  tolm::Json l = base.layout();
  for (const auto& [k, v] : layout.items()) l[k] = v;
  return base.copyWith({.layout = l});
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mtabs", [](sheet::Sheet& page) {
    page.keepNaturalWidth();
    tolm::MTabs* hovered = tabs(0);
    tolm::MTabs* pressed = tabs(0);
    tolm::MTabs* hoveredSelected = tabs(0);
    page.addRow("default-tabs", {{"first", tabs(0)}, {"second", tabs(1)}, {"third", tabs(2)}});
    page.addRow("states", {{"hover on 2nd", hovered}, {"press on 2nd", pressed}, {"hover on selected", hoveredSelected}});
    page.addRow("layout", {
        {"indicatorWidth 24", tabs(1, [](auto& p) { p.variant = withLayout({{"indicatorWidth", 24}}); })},
        {"padding 12/6, no height", tabs(0, [](auto& p) {
           p.variant = withLayout({{"horizontalPadding", 12}, {"verticalPadding", 6}, {"height", ""}});
         })},
        {"中文", tabs(0, [](auto& p) { p.tabs = {"验证码登录", "密码登录"}; })},
        {"two tabs, index 5", tabs(5, [](auto& p) { p.tabs = {"Email", "Phone"}; })},
    });
    page.afterShow([hovered, pressed, hoveredSelected] {
      hovered->setHovered(1);
      pressed->setPressed(1);
      hoveredSelected->setHovered(0);
    });
  });
}
