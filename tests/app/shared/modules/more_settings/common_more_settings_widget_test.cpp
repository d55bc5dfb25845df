#include "app/shared/modules/more_settings/common_more_settings_widget.h"

#include <QLabel>
#include <QtTest/QTest>

#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/kit/focus_order.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/dialogs/popup_menu_overlay.h"
#include "app/shared/modules/more_settings/centered_left_wrapped_text.h"
#include "app/shared/modules/more_settings/log_viewer_dialog.h"
#include "app/shared/modules/more_settings/manager_address_tip.h"
#include "tests/app/shared/modules/more_settings/more_settings_fixture.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace moresettings {
namespace {

using app::CommonMoreSettingsWidget;
using testsupport::allOf;
using testsupport::firstOf;

// Lookups go through the window afresh on each call instead of keeping pointers, because a test
// may replace the screen, and its rows and dialogs come and go while it runs.
class ScreenTest : public MoreSettingsFixture {
 protected:
  // The page owns the screen. The layout is created only the first time, so a test can close the
  // screen and open another on the same page. Both the test loop and Qt's own event queue are run
  // before returning, so callers see a settled screen.
  CommonMoreSettingsWidget* open() {
    QWidget* page = host->currentWidget();
    if (page->layout() == nullptr) new QVBoxLayout(page);
    auto* screen = new CommonMoreSettingsWidget({}, page);
    page->layout()->addWidget(screen);
    screen->show();
    loop.drain();
    QApplication::processEvents();
    return screen;
  }
  // Deleting the widget also takes it out of the page's layout, which leaves the page ready for
  // another open(). The pointer passed in is dangling afterwards.
  void closeScreen(CommonMoreSettingsWidget* screen) {
    delete screen;
    loop.drain();
  }
  // Names the card's children in display order, dividers included, so one list comparison covers
  // presence, order and separators.
  static QStringList rowNames(CommonMoreSettingsWidget* screen) {
    QStringList names;
    for (QWidget* child : screen->cardChildren()) {
      // The language row sits inside a menu overlay; its anchor is the widget that carries the
      // row's name.
      if (auto* overlay = dynamic_cast<appui::MPopupMenuOverlay*>(child)) child = overlay->anchor();
      // The version row has no object name of its own, so any unnamed child is listed as
      // "(version)".
      names << (child->objectName().isEmpty() ? QStringLiteral("(version)") : child->objectName());
    }
    return names;
  }
  QWidget* row(const QString& name) const { return window->findChild<QWidget*>(name); }
  // Reads the accessible name, not the painted text. A missing widget and one that is not a QLabel
  // both give an empty string, so a comparison with a real value fails instead of crashing.
  QString valueOf(const QString& name) const {
    auto* label = qobject_cast<QLabel*>(row(name));
    return label != nullptr ? label->accessibleName() : QString();
  }
  // A closed host can still be found under the window, so it is skipped; null means that no open
  // dialog holds a log viewer.
  app::LogViewerDialog* viewer() const {
    for (auto* host : allOf<appui::MModalDialog>(window.get())) {
      if (!host->isClosed()) {
        if (auto* dialog = firstOf<app::LogViewerDialog>(host)) return dialog;
      }
    }
    return nullptr;
  }
  appui::NoticeDialog* notice() const {
    for (auto* host : allOf<appui::MModalDialog>(window.get())) {
      if (!host->isClosed()) {
        if (auto* dialog = firstOf<appui::NoticeDialog>(host)) return dialog;
      }
    }
    return nullptr;
  }
  // The named widget is only the value inside the row, so the parents are climbed until the
  // clickable row is found. The loop is drained once after all the clicks, not between them. A
  // failed ASSERT here ends this helper but not the calling test.
  void tapVersion(int times) {
    QWidget* version = row(QStringLiteral("settings.version.value"));
    ASSERT_NE(version, nullptr);
    QWidget* versionRow = version->parentWidget();
    while (versionRow != nullptr && dynamic_cast<tolm::MListRow*>(versionRow) == nullptr) {
      versionRow = versionRow->parentWidget();
    }
    ASSERT_NE(versionRow, nullptr);
    for (int i = 0; i < times; ++i) QTest::mouseClick(versionRow, Qt::LeftButton, {}, QPoint(10, 10));
    loop.drain();
  }
  void closeViewer() {
    ASSERT_NE(viewer(), nullptr);
    viewer()->closeDialog();
    loop.drain();
  }
  // Empty both when there is no toast and when one exists but is hidden.
  QString toastText() const {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->isVisible() ? toast->label()->text() : QString();
  }
};

TEST_F(ScreenTest, RowsAndDividersFollowTheManagerRowAndTheFeedbackSwitch) {
  const QString D = QStringLiteral("settings.divider");
  const QStringList head = {"settings.account.entry", D, "settings.network-space.entry", D,
                            "settings.language.dropdown", D};
  const QStringList tail = {"settings.agreement.entry", D, "settings.privacy.entry"};
  // The manager row shows only without self-registration, and the feedback row only with its
  // switch on. Each middle part ends in a divider because the agreement row always follows it.
  struct Case {
    bool selfRegistration, feedback;
    QStringList middle;
  } cases[] = {
      {false, true, {"settings.manager.row", D, "(version)", D, "settings.feedback.entry", D}},
      {false, false, {"settings.manager.row", D, "(version)", D}},
      {true, true, {"(version)", D, "settings.feedback.entry", D}},
      {true, false, {"(version)", D}},
  };
  loadConfig(false, true);
  CommonMoreSettingsWidget* screen = open();
  // The rows follow each load while the screen stays open.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "self-registration " << c.selfRegistration << ", feedback " << c.feedback);
    loadConfig(c.selfRegistration, c.feedback);
    QApplication::processEvents();
    EXPECT_EQ(rowNames(screen), head + c.middle + tail);
  }
  EXPECT_EQ(valueOf("settings.version.value"), "v1.4.2");
}

TEST_F(ScreenTest, TheLanguageMenuSwitchesEveryTextByMouseAndByKeyboard) {
  // With "system" stored, the texts come from the device's locale, so the locale has to be Chinese
  // before the stored language is applied and the screen is built.
  device.setLocale(kChinese);
  app::AppVersionStorage::setLanguage(QStringLiteral("system"));
  languageService->applyStoredLanguage();
  CommonMoreSettingsWidget* screen = open();
  // Finds the row again on each call, since a language change may rebuild the rows.
  auto label = [&](const char* name) {
    auto* r = dynamic_cast<tolm::MListRow*>(row(QString::fromLatin1(name)));
    return r != nullptr ? r->label()->text() : QString();
  };
  EXPECT_EQ(valueOf("settings.language.value"), "跟随系统");
  EXPECT_EQ(label("settings.account.entry"), "账号与安全");

  // Mouse: the row opens the menu; choosing closes it, then switches the language.
  QTest::mouseClick(screen->languageDropdown(), Qt::LeftButton, {}, QPoint(10, 10));
  auto* menu = dynamic_cast<tolm::MPopupMenu*>(screen->languageDropdown()->menu());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items().size(), 3u);
  // The options are system, Chinese, English at 0, 1 and 2; "system" is stored, so 0 is selected.
  EXPECT_EQ(menu->effectiveSelectedIndex(), 0);
  EXPECT_EQ(menu->items()[2]->objectName(), "settings.language.option.en");
  QTest::mouseClick(menu->items()[2], Qt::LeftButton);
  loop.drain();
  QApplication::processEvents();
  EXPECT_EQ(valueOf("settings.language.value"), "English");
  EXPECT_EQ(label("settings.account.entry"), "Account");
  EXPECT_FALSE(screen->languageDropdown()->isOpen());
  EXPECT_EQ(app::AppVersionStorage::getLanguage(), "en");

  // Keyboard: Enter opens it with the focus on the chosen option, arrows move, Enter picks.
  screen->languageDropdown()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(screen->languageDropdown(), Qt::Key_Return);
  // Asked for again because the menu from the mouse part has been closed. English is now chosen,
  // so the focus starts on item 2, and one Up reaches item 1, Chinese.
  menu = dynamic_cast<tolm::MPopupMenu*>(screen->languageDropdown()->menu());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->items()[2]->hasFocus());
  // Keys go to whichever widget holds the focus, as real typing would, so the test also notices
  // when the focus fails to move.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(menu->items()[1]->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  loop.drain();
  QApplication::processEvents();
  EXPECT_EQ(valueOf("settings.language.value"), "中文");
  EXPECT_EQ(label("settings.account.entry"), "账号与安全");
  EXPECT_EQ(app::AppVersionStorage::getLanguage(), "zh");
  // Picking an option gives the focus back to the row, so a keyboard user can open the menu again
  // at once.
  EXPECT_TRUE(screen->languageDropdown()->hasFocus());
  // Escape closes the menu and leaves the language as it was.
  QTest::keyClick(screen->languageDropdown(), Qt::Key_Space);
  ASSERT_TRUE(screen->languageDropdown()->isOpen());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(screen->languageDropdown()->isOpen());
  EXPECT_EQ(app::AppVersionStorage::getLanguage(), "zh");
}

TEST_F(ScreenTest, FiveVersionTapsOpenTheLogViewerAndTheCountStartsAgainOnlyWithANewScreen) {
  CommonMoreSettingsWidget* screen = open();
  tapVersion(4);
  EXPECT_EQ(viewer(), nullptr);
  closeScreen(screen);
  // Had the 4 taps on the old screen carried over, the single tap that follows would be the fifth
  // and open the viewer. Here 1 + 4 taps open it.
  screen = open();
  tapVersion(1);
  EXPECT_EQ(viewer(), nullptr);
  tapVersion(4);
  EXPECT_NE(viewer(), nullptr);
  closeViewer();
  // Opening the viewer also used up the count: four more taps are not enough, and the Enter key
  // below supplies the fifth.
  tapVersion(4);
  EXPECT_EQ(viewer(), nullptr);
  // Keyboard taps count the same.
  QWidget* version = row("settings.version.value");
  while (dynamic_cast<tolm::MListRow*>(version) == nullptr) version = version->parentWidget();
  version->setFocus(Qt::TabFocusReason);
  QTest::keyClick(version, Qt::Key_Return);
  loop.drain();
  EXPECT_NE(viewer(), nullptr);
  EXPECT_EQ(screen->versionTapCount(), 0);
}

TEST_F(ScreenTest, TheManagerTipFollowsThePointerAndTheFocusOnVirtualTime) {
  loadConfig(false, false);
  CommonMoreSettingsWidget* screen = open();
  QWidget* managerRow = screen->managerAddressRow();
  ASSERT_NE(managerRow, nullptr);
  // Enter and leave are sent straight to the row, so the real pointer plays no part. sendEvent
  // does not take ownership, which lets the same two objects be sent repeatedly.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QEvent leave(QEvent::Leave);

  QApplication::sendEvent(managerRow, &enter);
  app::ManagerAddressTip* tip = screen->managerAddressTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(tip->text()->accessibleName(), screen->controller()->lastConnectionHost());
  EXPECT_EQ(tip->width(), managerRow->width());

  // Leaving and coming back within 120 ms keeps a tip; leaving for 120 ms removes it.
  QApplication::sendEvent(managerRow, &leave);
  // One millisecond short of the limit, so the tip must still be there.
  loop.advance(std::chrono::milliseconds(119));
  EXPECT_NE(screen->managerAddressTip(), nullptr);
  QApplication::sendEvent(managerRow, &enter);
  // Far longer than the 120 ms delay: a removal still pending from the earlier leave would have
  // run by now.
  loop.advance(std::chrono::milliseconds(500));
  EXPECT_NE(screen->managerAddressTip(), nullptr);
  QApplication::sendEvent(managerRow, &leave);
  loop.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(screen->managerAddressTip(), nullptr);

  // The tip lets the pointer through: over the row below it, the row gets the
  // pointer and the tip goes once the manager row was left.
  QApplication::sendEvent(managerRow, &enter);
  tip = screen->managerAddressTip();
  ASSERT_NE(tip, nullptr);
  const QPoint belowRow = managerRow->mapTo(window.get(), QPoint(20, managerRow->height() + 4));
  // Without this the two checks below would prove nothing, since a point outside the tip could
  // never hit it. childAt skips widgets that are transparent for mouse events.
  ASSERT_TRUE(tip->geometry().contains(belowRow));
  EXPECT_NE(window->childAt(belowRow), tip);
  EXPECT_FALSE(tip->isAncestorOf(window->childAt(belowRow)));
  QApplication::sendEvent(managerRow, &leave);
  loop.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(screen->managerAddressTip(), nullptr);

  // A keyboard user reads the host the same way.
  managerRow->setFocus(Qt::TabFocusReason);
  // No time is advanced first: the focus shows the tip at once, while losing it starts the same
  // 120 ms delay as leaving with the pointer.
  EXPECT_NE(screen->managerAddressTip(), nullptr);
  row("settings.account.entry")->setFocus(Qt::TabFocusReason);
  loop.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(screen->managerAddressTip(), nullptr);
}

// A web page no application opened names its address; another scheme that fails
// says the operation failed.
TEST_F(ScreenTest, AddressesGoToTheLauncherExactlyAndAFailureIsSaid) {
  CommonMoreSettingsWidget* screen = open();
  auto& bus = screen->controller()->uiActionBus();
  const QString failed = QStringLiteral("Operation failed.");
  const auto pageFailed = [](const char* address) {
    return QStringLiteral("The page could not be opened. Open %1 in a web browser.").arg(QLatin1String(address));
  };
  struct Case {
    // A QVariant, so that a value which is not a string can be sent too. Blank text, the number 42
    // and an address with an unclosed bracket never reach the launcher and raise no toast.
    QVariant address;
    bool answer;
    // Compared byte by byte: surrounding white space is trimmed, but escapes such as %20 and
    // %E4%B8%AD must arrive neither decoded nor encoded twice.
    QByteArray opened;  // empty: nothing opened
    QString toast;      // empty: none
  } cases[] = {
      {QStringLiteral("  https://www.orbelan.example/a%20b?lang=zh&x=%E4%B8%AD \n"), true,
       "https://www.orbelan.example/a%20b?lang=zh&x=%E4%B8%AD", {}},
      {QStringLiteral("https://www.orbelan.example/p?lang=en"), false, "https://www.orbelan.example/p?lang=en",
       pageFailed("https://www.orbelan.example/p?lang=en")},
      {QStringLiteral("http://example.org/"), false, "http://example.org/", pageFailed("http://example.org/")},
      {QStringLiteral("mailto:support@orbelan.example"), false, "mailto:support@orbelan.example", failed},
      {QStringLiteral("otpauth://totp/Orbelan:ada?secret=ABC"), false, "otpauth://totp/Orbelan:ada?secret=ABC", failed},
      {QStringLiteral("   "), true, "", {}},
      {QVariant(42), true, "", {}},
      {QStringLiteral("http://[::1"), true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toString().toStdString());
    // A toast left by the previous case would otherwise be read as this one's; the blank address
    // right after a failing one expects none.
    delete appui::currentFeedbackToast();
    launcher.opened.clear();
    launcher.answer = c.answer;
    bus.emitAction(appbase::UiActionType::commonOpenExternalUrl, c.address);
    EXPECT_EQ(launcher.opened, c.opened.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.opened});
    EXPECT_EQ(toastText(), c.toast);
  }
  launcher.answer = true;
  // The agreement row goes the same way.
  launcher.opened.clear();
  QTest::mouseClick(row("settings.agreement.entry"), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_TRUE(launcher.opened[0].endsWith("/service/yarv/manager/user-agreement/h5?lang=en"));
}

// Tab reads the card top to bottom and reaches "Log Out" last, also after the rows
// were rebuilt (a new language).
TEST_F(ScreenTest, TabVisitsTheRowsTopToBottomThenLogOut) {
  CommonMoreSettingsWidget* screen = open();
  // Collects the stops anew for each language, because widgets from before the switch may be gone.
  const auto order = [&] {
    QStringList names;
    for (QWidget* stop : kit::tabStops(screen)) {
      names << stop->objectName();
    }
    return names;
  };
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    screen->controller()->changeLanguage(QString::fromLatin1(language));
    loop.drain();
    const QStringList names = order();
    SCOPED_TRACE(names.join(", ").toStdString());
    // front() and back() need a list that is not empty, so the test stops here if there are no
    // stops.
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.front(), "settings.account.entry");
    EXPECT_EQ(names.back(), "settings.logout.entry");
    EXPECT_LT(names.indexOf("settings.network-space.entry"), names.indexOf("settings.agreement.entry"));
    EXPECT_LT(names.indexOf("settings.agreement.entry"), names.indexOf("settings.privacy.entry"));
  }
}

TEST_F(ScreenTest, LogoutAsksFirstAndOnlyConfirmSignsOut) {
  CommonMoreSettingsWidget* screen = open();
  auto logoutButton = [&] {
    auto* set = firstOf<tolm::MButtonSet>(screen);
    return set->items().front();
  };
  struct Case {
    const char* name;
    std::function<void(appui::NoticeDialog*)> act;
    // The total number of sign-out calls so far, not those of this case alone. Confirm therefore
    // has to come last, after two cases that leave it at 0.
    size_t logouts;
  } cases[] = {
      {"cancel", [](appui::NoticeDialog* d) { firstOf<tolm::MButtonSet>(d)->items()[0]->activate(); }, 0},
      {"barrier",
       [this](appui::NoticeDialog*) {
         // Clicks near the barrier's corner, away from the dialog.
         QTest::mouseClick(window->findChild<QWidget*>("kit.modal.barrier"), Qt::LeftButton, {}, QPoint(2, 2));
       },
       0},
      {"confirm", [](appui::NoticeDialog* d) { firstOf<tolm::MButtonSet>(d)->items()[1]->activate(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logoutButton()->activate();
    loop.drain();
    appui::NoticeDialog* dialog = notice();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget()->objectName(), "settings.logout.dialog");
    EXPECT_NE(dialog->findChild<QWidget*>("settings.logout.dialog.message"), nullptr);
    c.act(dialog);
    // Cancel and barrier meet the count at once, while confirm has to wait for the call and for
    // the logout lock to be released. A timeout is not reported here but by the count check below.
    pumpUntil([&] { return manager->callCount("AuthLogout") == c.logouts && !app::LogoutLocker::isBusy(); }, std::chrono::seconds(30));
    EXPECT_FALSE(navigator->hasModal());
    EXPECT_EQ(manager->callCount("AuthLogout"), c.logouts);
  }
  EXPECT_EQ(manager->calls("AuthLogout").front().authorization(), token.toStdString());
  // The whole list, so it also shows that cancel and barrier ran no step and that confirm ran each
  // one once, in this order.
  EXPECT_EQ(logout->steps, QStringList({"pre", "post", "message null ok", "navigate"}));
}

}  // namespace
}  // namespace moresettings
