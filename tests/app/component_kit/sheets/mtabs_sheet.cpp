// The tabs: selection on each tab, hover and press, a centred narrow underline,
// padding, and a long label.
#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mtabs/mtabs.h"
#include "sheet_support.h"

namespace {

// Draws tab rows with different selections, states, layouts and widths, and saves one PNG. tabs()
// builds a row of three labels and lets a callback change the props last, so a callback can
// replace the labels after the index is set. A local helper in main builds rows of 30 tabs in
// narrow hosts to show scrolling. Hover, press and key steps wait in afterShow until the page is
// laid out.
tolm::MTabs* tabs(int selected, std::function<void(tolm::MTabsProps&)> change = {}) {
  tolm::MTabsProps p;
  p.tabs = {"Code sign-in", "Password", "Passkey"};
  p.selectedIndex = selected;
  if (change) change(p);
  return new tolm::MTabs(p);
}

// Copies the default layout and overwrites only the given keys, so {"indicatorWidth": 24} keeps
// the other sizes. An empty text also overwrites, which is how the "no height" cell drops the
// default height.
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
    // The last cell covers an index out of range: 5, where the two tabs have only 0 and 1.
    page.addRow("layout", {
        {"indicatorWidth 24", tabs(1, [](auto& p) { p.variant = withLayout({{"indicatorWidth", 24}}); })},
        {"padding 12/6, no height", tabs(0, [](auto& p) {
           p.variant = withLayout({{"horizontalPadding", 12}, {"verticalPadding", 6}, {"height", ""}});
         })},
        {"中文", tabs(0, [](auto& p) { p.tabs = {"验证码登录", "密码登录"}; })},
        {"two tabs, index 5", tabs(5, [](auto& p) { p.tabs = {"Email", "Phone"}; })},
    });
    // More tabs than the row holds: each keeps its label, the row scrolls to the selected one.
    const auto many = [](int selected, int width) {
      // The host fixes the width and has no margins, so the tabs get exactly that space. Both
      // pointers are returned: the host goes on the page, the tabs are for later changes.
      auto* host = new QWidget;
      host->setFixedWidth(width);
      auto* box = new QVBoxLayout(host);
      box->setContentsMargins(0, 0, 0, 0);
      tolm::MTabsProps p;
      // Labels count from 1 and the index from 0, so many(17, 320) selects "Tab 18".
      for (int i = 1; i <= 30; ++i) p.tabs.push_back(QString("Tab %1").arg(i));
      p.selectedIndex = selected;
      auto* t = new tolm::MTabs(p);
      box->addWidget(t);
      return std::pair{host, t};
    };
    auto [firstHost, firstTabs] = many(0, 320);
    auto [middleHost, middleTabs] = many(17, 320);
    auto [lastHost, lastTabs] = many(29, 320);
    auto [keyHost, keyTabs] = many(3, 320);
    page.addRow("30 tabs in 320", {{"selected 1", firstHost}, {"selected 18", middleHost}, {"selected 30", lastHost}});
    auto [narrowHost, narrowTabs] = many(1, 120);
    // Changes a copy of the current props, so the selected index 1 survives the new labels and now
    // means "Password sign-in".
    narrowTabs->setProps([&] {
      tolm::MTabsProps p = narrowTabs->props();
      p.tabs = {"验证码登录", "Password sign-in", "Passkey"};
      return p;
    }());
    page.addRow("narrow, keyboard", {{"3 tabs in 120, selected 2", narrowHost},
                                     {"focus ring, Right x2 from 4", keyHost}});
    // The first Right goes to index 3 and should move the focus to index 4, which is why the
    // second is sent there. The ring should end on index 5, "Tab 6".
    page.afterShow([keyTabs = keyTabs] {
      keyTabs->tabWidgets()[3]->setFocus(Qt::TabFocusReason);
      QTest::keyClick(keyTabs->tabWidgets()[3], Qt::Key_Right);
      QTest::keyClick(keyTabs->tabWidgets()[4], Qt::Key_Right);
    });
    (void)firstTabs;
    (void)middleTabs;
    (void)lastTabs;
    // Indexes count from 0: 1 is the second tab, and 0 is the selected one in hoveredSelected.
    page.afterShow([hovered, pressed, hoveredSelected] {
      hovered->setHovered(1);
      pressed->setPressed(1);
      hoveredSelected->setHovered(0);
    });
  });
}
