// The page title bar (with and without back button and trailing, long and Chinese
// titles) and the wide page body at two widths.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/widgets/common_page_top_bar.h"
#include "app/shared/common/widgets/common_wide_page_body.h"

using common::CommonPageTopBar;
using common::CommonWidePageBody;

namespace {

// Makes a new icon on each call, since a widget can have only one parent and each bar needs its
// own.
QWidget* trailingIcon() {
  return new tolm::MIcon({.variant = tolm::micon::embeddedIconVariant(),
                          .icon = common::sharedIconPath("more.svg"),
                          .fill = "color.semantic.type_fg.default",
                          .width = 24,
                          .height = 24});
}

// Puts the bar at the top of a bare window; the stretch below takes any spare height, which the
// bar would otherwise be given. The window has no parent, so the caller hands it to snapshot,
// which deletes it.
QWidget* bar(CommonPageTopBar* topBar) {
  auto* window = new QWidget;
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(topBar);
  column->addStretch(1);
  return window;
}

// A coloured box that stands in for page content, so the edges of the space it was given can be
// seen. The height is a minimum: the box may be made taller, not shorter. `colour` goes into the
// style sheet as it is, so it must be a colour that Qt style sheets accept.
QWidget* tinted(const QString& text, const char* colour, int height) {
  auto* box = new QLabel(text);
  box->setAlignment(Qt::AlignCenter);
  box->setStyleSheet(QString("background: %1; color: #303133; font-size: 12px;").arg(colour));
  box->setMinimumHeight(height);
  return box;
}

// Title bar with the page body below it, without a gap. The body has the only stretch factor, so
// it takes all the height that the bar leaves. `width` does not size anything here; it only picks
// the number written in the body.
QWidget* framedPage(int width) {
  auto* window = new QWidget;
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new CommonPageTopBar({.title = "Device Management", .onBack = [] {}}));
  // The text states the body width to expect, with 32 taken off for the sides: a window of 700 is
  // over 416, so it reads 384 (416 - 32), and a window of 300 reads 268.
  column->addWidget(new CommonWidePageBody({.body = tinted(QString("body %1").arg(width > 416 ? 384 : width - 32),
                                                           "#E8F3FF", 100),
                                            .header = tinted("header box", "#FFF3E0", 40),
                                            .bodyTopSpacing = 12,
                                            .background = QColor("#F5F7FA")}),
                    1);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "common_page_frames", [](sheet::Sheet& page) {
    // The empty onBack callbacks are there to get a back button, and pressing it does nothing. The
    // bar without a back button leaves onBack out.
    page.addRow("top bar", {{"back + trailing",
                             sheet::snapshot(bar(new CommonPageTopBar({.title = "Device Management",
                                                                       .onBack = [] {},
                                                                       .trailing = trailingIcon()})),
                                             {360, 44})},
                            {"no back, no trailing (title centred)",
                             sheet::snapshot(bar(new CommonPageTopBar({.title = "More Settings"})), {360, 44})},
                            {"Chinese, back",
                             sheet::snapshot(bar(new CommonPageTopBar({.title = "设备管理", .onBack = [] {}})),
                                             {360, 44})},
                            {"back reached by Tab", [] {
                               // The window needs a name so that the prepare step can refer to it,
                               // hence a lambda that is called on the spot; the other cases can
                               // build theirs inline.
                               QWidget* window = bar(new CommonPageTopBar({.title = "Device Management", .onBack = [] {}}));
                               // tabInto finds the button by its object name and skips the focus
                               // when there is no such child, so a renamed button would give a
                               // picture without a ring, not an error.
                               return sheet::snapshot(window, {360, 44},
                                                      [window] { sheet::tabInto(window, "common.back.button"); });
                             }()}});
    // The first two titles are too long for a 360 wide bar, while the last is an ordinary title
    // that only the 120 wide window makes too long.
    page.addRow("long titles",
                {{"long English title",
                  sheet::snapshot(bar(new CommonPageTopBar(
                                      {.title = "Feedback details and the whole conversation with the support team",
                                       .onBack = [] {},
                                       .trailing = trailingIcon()})),
                                  {360, 44})},
                 {"long Chinese title",
                  sheet::snapshot(bar(new CommonPageTopBar(
                                      {.title = "这是一个非常非常长的页面标题用于检查截断是否正确显示", .onBack = [] {}})),
                                  {360, 44})},
                 {"narrow, 120", sheet::snapshot(bar(new CommonPageTopBar({.title = "Device Management",
                                                                           .onBack = [] {}})),
                                                 {120, 44})}});
    // Each width is given twice and the two must agree: framedPage uses it for the label, and
    // snapshot's size is what really sets the window.
    page.addRow("wide body", {{"window 700: column 416 at the left", sheet::snapshot(framedPage(700), {700, 260})},
                              {"window 300", sheet::snapshot(framedPage(300), {300, 260})}});
  });
}
