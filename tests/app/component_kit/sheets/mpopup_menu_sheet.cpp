// The popup menu: both named variants with a selection, icons and a danger option,
// without shadow, a scrolling menu, automatic item height.
#include "sheet_support.h"

#include <QTest>

#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"

namespace {

// Draws popup menus in both named variants, and one with a custom layout, as a single PNG. Two
// helpers supply the option lists and menu() wraps a list in a new widget, so the rows can repeat
// the same options with a different variant or selection. main lays the menus out in rows, then
// leaves a keyboard step that the sheet runs once the page is shown.
std::vector<tolm::MPopupMenuOption> deviceActions() {
  return {{.label = "Rename", .value = "rename", .icon = "edit"},
          {.label = "Details", .value = "details", .icon = "info"},
          {.label = "Remove", .value = "remove", .icon = "delete", .tone = tolm::MPopupMenuItemTone::danger}};
}

std::vector<tolm::MPopupMenuOption> languages() {
  return {{.label = "跟随系统", .value = "system"}, {.label = "简体中文", .value = "zh"},
          {.label = "English", .value = "en"}};
}

// Builds a new menu on each call, as a widget can sit in only one cell. The selection counts from
// 0, so 2 in deviceActions() is the danger option "Remove", and -1 selects none.
tolm::MPopupMenu* menu(const std::string& variant, std::vector<tolm::MPopupMenuOption> items, int selected,
                       bool noShadow = false) {
  return new tolm::MPopupMenu({.variant = tolm::mpopup_menu::getTolmVariant(variant),
                               .items = std::move(items),
                               .selectedIndex = selected,
                               .noShadow = noShadow});
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mpopup_menu", [](sheet::Sheet& page) {
    page.addRow("default-popup-menu",
                {{"languages, 1 selected", menu("default-popup-menu", languages(), 1)},
                 {"actions, none selected", menu("default-popup-menu", deviceActions(), -1)},
                 {"danger selected", menu("default-popup-menu", deviceActions(), 2)},
                 {"noShadow", menu("default-popup-menu", languages(), 0, true)}});
    std::vector<tolm::MPopupMenuOption> many;
    // Labels count from 1 and the selection from 0, so the scrolling cell below, with index 3,
    // selects "Node 4".
    for (int i = 1; i <= 9; ++i) many.push_back({.label = "Node " + std::to_string(i), .value = std::to_string(i)});
    auto autoVariant = tolm::mpopup_menu::getTolmVariant("default-popup-menu").copyWith(
        {.layout = tolm::Json::parse(R"({"itemHeight": "auto", "itemPadding": "6px 12px", "menuPadding": "4px 0",
                                         "menuBorderRadius": 8, "fontSize": 14, "menuWidth": "auto"})")});
    page.addRow("outlined-popup-menu",
                {{"languages, 1 selected", menu("outlined-popup-menu", languages(), 1)},
                 {"actions", menu("outlined-popup-menu", deviceActions(), 0)},
                 {"scrolls (9 options)", menu("outlined-popup-menu", many, 3)},
                 {"auto item height, natural width",
                  new tolm::MPopupMenu({.variant = autoVariant, .items = languages(), .selectedIndex = 2})}});
    // Keyboard: Down from the first option puts the focus ring on the second.
    tolm::MPopupMenu* keyboard = menu("default-popup-menu", deviceActions(), 0, true);
    page.addRow("keyboard", {{"Down from option 1", keyboard}});
    // Runs after the page is shown, and in this order: option 0 must hold the focus before Down is
    // sent to it, so that the ring ends on "Details".
    page.afterShow([keyboard] {
      keyboard->focusOption(0, Qt::TabFocusReason);
      QTest::keyClick(keyboard->items()[0], Qt::Key_Down);
    });
  });
}
