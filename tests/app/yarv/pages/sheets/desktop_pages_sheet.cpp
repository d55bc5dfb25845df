// The title bar with each button hovered and focused, and each desktop page in
// its window border, in a 384 px and a 1100 px window.
#include "sheet_support.h"

#include "app/yarv/pages/desktop_pages.h"
#include "app/yarv/window/window_border.h"
#include "tests/support/kit/virtual_loop.h"

using namespace yarv;

namespace {

// Draws one title bar in the named state and returns its picture in a new label, which the caller
// takes over. A name that matches none of the three, such as "normal", leaves the bar as it is.
QLabel* grabBar(int width, const char* state) {
  CustomTitleBar bar;
  bar.resize(width, CustomTitleBar::kHeight);
  bar.show();
  if (QString(state) == "minimise hovered") bar.minimizeButton()->setHoveredForTest(true);
  if (QString(state) == "close hovered") bar.closeButton()->setHoveredForTest(true);
  if (QString(state) == "close focused") {
    // The window is made active first, because a button in an inactive window does not get the
    // keyboard focus.
    QApplication::setActiveWindow(&bar);
    bar.closeButton()->setFocus(Qt::TabFocusReason);
  }
  QApplication::processEvents();
  auto* label = new QLabel;
  label->setPixmap(bar.grab());
  return label;
}

// Takes over the page: the bordered widget around it is destroyed on return, and only the scaled
// picture lives on in the label.
QLabel* grabPage(QWidget* page, QSize size, double scale) {
  std::unique_ptr<QWidget> framed(applyWindowBorder(page));
  framed->resize(size);
  framed->show();
  QApplication::processEvents();
  QPixmap shot(size);
  shot.fill(QColor("#C9CDD4"));  // the desktop behind the rounded corners
  // DrawChildren without DrawWindowBackground keeps the frame's own background out, so the grey
  // filled in above stays visible at the corners.
  framed->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  auto* label = new QLabel;
  // At scale 0.6 a 384x728 page becomes about 230x437; at 0.35 an 1100x728 page becomes 385x255.
  label->setPixmap(shot.scaled(size * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "desktop_pages", [&](sheet::Sheet& page) {
    // Made before any page and kept for the whole sheet, so that it outlives the pages drawn
    // below.
    testsupport::VirtualLoop loop;
    for (int width : {384, 1100}) {
      // The wide bar only in two states: only what goes into the sheet is grabbed.
      const std::vector<const char*> states = width > 400 ? std::vector<const char*>{"normal", "close hovered"}
                                                          : std::vector<const char*>{"normal", "minimise hovered",
                                                                                     "close hovered", "close focused"};
      std::vector<sheet::Sheet::Cell> cells;
      for (const char* state : states) cells.push_back({state, grabBar(width, state)});
      page.addRow(QString("title bar %1").arg(width), cells);
    }
    for (auto [width, scale] : {std::pair{384, 0.6}, std::pair{1100, 0.35}}) {
      const QSize size(width, 728);
      page.addRow(QString("pages %1").arg(width),
                  {{"splash", grabPage(new DesktopSplashPage, size, scale)},
                   {"login", grabPage(new DesktopLoginPage, size, scale)},
                   {"manager address", grabPage(new DesktopConfigManagerPage, size, scale)},
                   {"forced MFA", grabPage(new DesktopForcedMfaPage(QVariant()), size, scale)}});
      // Finishes what the four pages left queued before the next width is drawn.
      loop.drain();
    }
    page.keepNaturalWidth();
  });
}
