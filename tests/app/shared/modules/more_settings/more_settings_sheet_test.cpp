// Sheets of the more-settings screen, English and Chinese, 360 and 720 wide: the row
// sets, the language menu, the manager tip, the logout question and the log viewer.
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/popup_menu_overlay.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/more_settings/common_more_settings_widget.h"
#include "app/shared/modules/more_settings/log_viewer_dialog.h"
#include "app/shared/modules/more_settings/manager_address_tip.h"
#include "tests/app/shared/modules/more_settings/more_settings_fixture.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/app/shared/support/sheet_grid.h"

namespace moresettings {
namespace {

using app::CommonMoreSettingsWidget;

class MoreSettingsSheet : public MoreSettingsFixture {
 protected:
  // Puts a new screen on the start page that the fixture pushed. The page gets its layout the
  // first time only, as a widget can have just one, and the caller must delete the screen before
  // opening the next or both would share the page.
  CommonMoreSettingsWidget* open(int width) {
    window->resize(width, 640);
    QWidget* page = host->currentWidget();
    if (page->layout() == nullptr) new QVBoxLayout(page);
    auto* screen = new CommonMoreSettingsWidget({}, page);
    page->layout()->addWidget(screen);
    screen->show();
    settle();
    return screen;
  }
  // One round may post work for the next, so the fixture's loop and Qt's event queue are both
  // turned several times before a capture.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      loop.drain();
      QApplication::processEvents();
    }
  }
  void closeDialogs() {
    for (auto* h : testsupport::allOf<appui::MModalDialog>(window.get())) {
      if (!h->isClosed()) h->close(QVariant());
    }
    settle();
  }
  // The value is stored first because applyStoredLanguage takes no argument and works from the
  // storage.
  void setLanguage(const QString& value) {
    app::AppVersionStorage::setLanguage(value);
    languageService->applyStoredLanguage();
  }
};

TEST_F(MoreSettingsSheet, RendersEveryStateInBothLanguagesAndWidths) {
  auto yarv = kit::Locator::instance().put(std::make_shared<app::YarvManager>());
  for (const QString language : {"en", "zh"}) {
    testsupport::SheetGrid grid(4);
    setLanguage(language);
    for (const int width : {360, 720}) {
      const QString at = QStringLiteral(" %1px").arg(width);
      loadConfig(false, true);
      // Joined again for each width, since the previous round ended on the long host name.
      ASSERT_TRUE(yarv->joinManager(QStringLiteral("10.0.0.5:7926")));
      CommonMoreSettingsWidget* screen = open(width);
      grid.addWidget("all rows" + at, window.get());
      loadConfig(true, false);
      settle();
      grid.addWidget("no manager, no feedback" + at, window.get());
      // Puts the first configuration back, so the menu and the tips are captured over the same
      // rows as the first picture.
      loadConfig(false, true);
      settle();

      screen->languageDropdown()->open();
      settle();
      grid.addWidget("language menu" + at, window.get());
      screen->languageDropdown()->close();

      screen->showManagerAddressTip();
      settle();
      grid.addWidget("tip, short host" + at, window.get());
      ASSERT_TRUE(yarv->joinManager(QStringLiteral("gateway.internal.corp-network.example-company.com.cn:7926")));
      screen->showManagerAddressTip();
      settle();
      grid.addWidget("tip, wrapped dotted host" + at, window.get());
      screen->hideManagerAddressTip();
      // A row wider than the window: the tip keeps inside it and still points at "Details".
      {
        const double w = width;
        // At width 360 the row rectangle runs from 108 to 468 and the last rectangle from 388 to
        // 438, so both pass the right edge at 360 and the placement has to bring the tip back
        // inside.
        auto* wide = new app::ManagerAddressTip(
            QStringLiteral("10.0.0.5"),
            app::placeManagerAddressTip(QRectF(w * 0.3, 300, w, 52), QRectF(w * 0.3 + 16, 316, 60, 20),
                                        QRectF(w * 1.3 - 80, 316, 50, 20), w),
            window.get());
        settle();
        grid.addWidget("tip, row past the right edge" + at, window.get());
        // The tip is a child of window, so it would show up in the later captures if it stayed.
        delete wide;
      }

      testsupport::firstOf<tolm::MButtonSet>(screen)->items().front()->activate();
      settle();
      grid.addWidget("logout question" + at, window.get());
      closeDialogs();

      // Lines logged by the steps before this would mix into the picture, so the log is emptied
      // and gets forty fixed ones. The minute is padded to two digits, as 10:07 for i = 7.
      app::logUtil().clearMemoryLog();
      for (int i = 0; i < 40; ++i) {
        app::logUtil().memoryLog().appendLine(
            QStringLiteral("2026-12-16 10:%1:00.123 [INFO] [CONNECTION] connection.init.succeeded host=10.0.0.5 port=7926")
                .arg(i, 2, 10, QLatin1Char('0')));
      }
      auto shown = appui::showMModal(
          [this](QWidget*) { return new app::LogViewerDialog(app::logUtil().memoryLog(), window->height()); },
          screen, {});
      settle();
      grid.addWidget("log viewer, text" + at, window.get());
      closeDialogs();
      app::logUtil().clearMemoryLog();
      auto empty = appui::showMModal(
          [this](QWidget*) { return new app::LogViewerDialog(app::logUtil().memoryLog(), window->height()); },
          screen, {});
      settle();
      grid.addWidget("log viewer, empty" + at, window.get());
      closeDialogs();
      // Leaves the start page empty for the next width.
      delete screen;
      settle();
    }
    // Nine captures for each of the two widths.
    EXPECT_EQ(grid.size(), 18u);
    grid.write("more_settings_" + language);
  }
  // This test put the manager in the locator itself, so the fixture's TearDown does not remove it.
  kit::Locator::instance().remove<app::YarvManager>({}, true);
}

}  // namespace
}  // namespace moresettings
