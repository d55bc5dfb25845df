// The navigation rail with each destination selected, the unread dot, a tooltip and
// the keyboard focus ring; English and Chinese tooltips.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QEnterEvent>
#include <QHBoxLayout>

#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/nav_tooltip.h"

using common::CommonHomeNavBar;
using common::HomeNavDestination;

namespace {

// The rails keep a pointer to the count, so it must outlive them. A function-local static does,
// and it is shared by the rails that show no dot.
kit::Observable<int>& unreadNone() {
  static kit::Observable<int> count{0};
  return count;
}
// Kept apart from the zero count, so that pictures with and without the dot can stand in one
// sheet.
kit::Observable<int>& unreadSome() {
  static kit::Observable<int> count{3};
  return count;
}

// A window with the rail at its left and a grey page beside it.
QWidget* railWindow(HomeNavDestination current, kit::Observable<int>& unread, common::TextLookup lookup,
                    CommonHomeNavBar** out = nullptr) {
  auto* window = new QWidget;
  auto* row = new QHBoxLayout(window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The lookup belongs to this rail, which lets English and Chinese tooltips appear in the same
  // run.
  auto* rail = new CommonHomeNavBar({.current = current, .unreadCount = &unread, .lookup = std::move(lookup)});
  row->addWidget(rail);
  auto* page = new QWidget;
  // A child widget does not paint its own background by default; without this the grey set below
  // would not show.
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, QColor("#F5F7FA"));
  page->setPalette(palette);
  // The stretch of 1 hands the page the width that the rail leaves over.
  row->addWidget(page, 1);
  if (out) *out = rail;
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "common_home_nav_bar", [](sheet::Sheet& page) {
    std::vector<sheet::Sheet::Cell> selected;
    // Walks the shared list of destinations and labels the cells with their own names, so a
    // destination added there gets its picture without a change here.
    for (HomeNavDestination d : common::kHomeNavDestinations) {
      selected.push_back({common::homeNavEntry(d).name,
                          sheet::snapshot(railWindow(d, unreadNone(), sheet::englishTexts()), {120, 190})});
    }
    page.addRow("each selected", selected);

    std::vector<sheet::Sheet::Cell> states;
    states.push_back({"unread dot (3)",
                      sheet::snapshot(railWindow(HomeNavDestination::home, unreadSome(), sheet::englishTexts()),
                                      {120, 190})});
    // Opening the notices does not change the count here, so the dot is drawn on a selected item
    // as well.
    states.push_back({"unread dot, notices selected",
                      sheet::snapshot(railWindow(HomeNavDestination::eventNotice, unreadSome(), sheet::englishTexts()),
                                      {120, 190})});
    // Set anew by the railWindow calls below that receive &rail. The callbacks read it by
    // reference, so each picture must be finished before the next such call.
    CommonHomeNavBar* rail = nullptr;
    QWidget* hovered = railWindow(HomeNavDestination::home, unreadNone(), sheet::englishTexts(), &rail);
    // 160 wide instead of 120, to leave space for the tooltip beside the narrow rail.
    states.push_back({"hover: tooltip above", sheet::snapshot(hovered, {160, 190}, [&rail] {
                        // A hand-made enter event stands in for the mouse and goes straight to the
                        // item, so the picture does not depend on where the real pointer is.
                        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
                        QApplication::sendEvent(rail->item(HomeNavDestination::loginDevices), &enter);
                      })});
    QWidget* chinese = railWindow(HomeNavDestination::home, unreadNone(), sheet::chineseTexts(), &rail);
    states.push_back({"hover: Chinese tooltip", sheet::snapshot(chinese, {160, 190}, [&rail] {
                        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
                        QApplication::sendEvent(rail->item(HomeNavDestination::eventNotice), &enter);
                      })});
    QWidget* focused = railWindow(HomeNavDestination::moreSettings, unreadSome(), sheet::englishTexts(), &rail);
    states.push_back({"keyboard focus", sheet::snapshot(focused, {120, 190}, [&rail] {
                        // The Tab reason marks the focus as coming from the keyboard, so the ring
                        // shows. The item is also the selected one, and the unread dot is on, so
                        // the three marks are seen together.
                        rail->item(HomeNavDestination::moreSettings)->setFocus(Qt::TabFocusReason);
                      })});
    page.addRow("states", states);
  });
}
