// The extension guide on the offscreen platform: one dialog at a time with the
// guide for the system version, closed by its button; its sheet in English and
// Chinese, narrow and wide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/yarv/vpn_macos/macos_vpn_service.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/app/shared/support/sheet_grid.h"
#include "tests/app/yarv/vpn_macos/macos_stage_harness.h"

namespace {

// Opens the extension guide through the real service in a test window and reads back the card that
// appears. The service is built from the rig's parts and a scripted native object, and each test
// sets the version text there before opening, since the guide is chosen at that moment. A request
// takes effect on screen once the loop is drained. TearDown closes dialogs still open before it
// destroys the service and the rig.
class ExtensionGuide : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    AppWindowFixture::SetUp();
    // The translator is shared by the whole process, so an earlier test may already have
    // registered the tables.
    if (!i18n::translator().hasTables()) i18n::translator().registerTables(i18n::Languages::keys());
    // Taken before the locale changes, so that TearDown can give later tests the locale they would
    // have had.
    before_ = i18n::translator().locale();
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    rig = std::make_unique<testsupport::VpnRig>();
    yarv::MacOSVpnServiceDeps deps;
    deps.machine.controller = rig->controller;
    deps.machine.network = rig->virtualNetwork;
    deps.machine.plugin = &rig->plugin;
    deps.machine.log = rig->log;
    // The fixture keeps its own pointer to the same object, so a test can change the version after
    // the service is built.
    deps.native = native;
    service = std::make_shared<yarv::MacOSVpnService>(std::move(deps));
  }

  void TearDown() override {
    while (appui::popRoute(nullptr)) loop.drain();
    // The service goes before the rig because its dependencies hold a raw pointer to the rig's
    // plug-in.
    service.reset();
    rig.reset();
    i18n::translator().setLocale(before_);
    AppWindowFixture::TearDown();
  }

  std::vector<appui::MModalDialog*> dialogs() const { return testsupport::allOf<appui::MModalDialog>(window.get()); }

  std::string bodyText() const {
    auto* card = testsupport::firstOf<tolm::MModal>(window.get());
    // With no card the text is empty, so a missing dialog shows up as a failed comparison and not
    // a crash.
    return card == nullptr ? std::string() : card->props().bodyText;
  }

  std::shared_ptr<macostest::ScriptedNative> native = std::make_shared<macostest::ScriptedNative>();
  std::unique_ptr<testsupport::VpnRig> rig;
  std::shared_ptr<yarv::MacOSVpnService> service;
  QLocale before_;
};

TEST_F(ExtensionGuide, OneGuideAtATimeForTheSystemVersionClosedByItsButton) {
  native->version = "Version 15.2 (Build 24C101)";
  service->showExtensionGuideDialog();
  // Asked again before the loop has run, so the one-dialog rule must hold even while the first
  // request is still pending.
  service->showExtensionGuideDialog();
  loop.drain();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(service->extensionGuideShowing());
  EXPECT_EQ(bodyText(), i18n::tr(QStringLiteral("macosExtensionGuide15")).toStdString());
  auto* card = testsupport::firstOf<tolm::MModal>(window.get());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->props().width, std::optional<double>(320));
  // The refused second request is silent: no toast tells the user about it.
  EXPECT_TRUE(rig->toasts.toasts.empty());

  auto* set = testsupport::firstOf<tolm::MButtonSet>(window.get());
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->items().size(), 1u);
  EXPECT_EQ(set->items()[0]->data().semanticIdentifier, "vpn.extension_guide.confirm");
  EXPECT_EQ(set->items()[0]->data().text, i18n::tr(QStringLiteral("confirm")).toStdString());
  set->items()[0]->activate();
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
  EXPECT_FALSE(service->extensionGuideShowing());

  // Opening again after the button shows that the service has let go of the first guide and reads
  // the version anew: 12 now picks the guide for 10.
  native->version = "Version 12.7";
  service->showExtensionGuideDialog();
  loop.drain();
  EXPECT_EQ(bodyText(), i18n::tr(QStringLiteral("macosExtensionGuide10")).toStdString());
}

TEST_F(ExtensionGuide, RendersItsSheetInBothLanguagesNarrowAndWide) {
  for (const QLocale& locale :
       {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)}) {
    i18n::translator().setLocale(locale);
    testsupport::SheetGrid grid(4);
    for (const int width : {360, 800}) {
      window->resize(width, 560);
      for (const char* version : {"Version 15.1", "Version 13.6", "Version 11.7", ""}) {
        native->version = version;
        service->showExtensionGuideDialog();
        loop.drain();
        // Lets Qt work through its waiting resize, layout and paint events before the window goes
        // into the sheet.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        grid.addWidget(QStringLiteral("%1 px, %2").arg(width).arg(version[0] != '\0' ? version : "no version"),
                       window.get());
        // The guide must be closed before the next round; while it is open a new request is
        // ignored, and the sheet would repeat the old text.
        ASSERT_TRUE(appui::popRoute(nullptr));
        loop.drain();
      }
    }
    // Two widths times four version texts.
    EXPECT_EQ(grid.size(), 8u);
    grid.write(QStringLiteral("macos_extension_guide_%1").arg(locale.language() == QLocale::Chinese ? "zh" : "en"));
  }
}

}  // namespace
