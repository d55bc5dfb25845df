// The tray's collaborators taken from the running application's registry, and
// the desktop's confirmation: only the runner's "yes" confirms.
#include "app/yarv/tray/tray_wiring.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "tests/app/yarv/tray/tray_fixture.h"
#include "tests/support/fake_plugin/fake_plugin.h"

namespace yarv {
namespace {

// Checks the three functions that connect the tray to the application: the dependencies read from
// the registry, the confirmation sent over a messenger, and the icon that follows the palette.
// TrayFixture supplies the shared rig, loop, facility and menu that the tests change and then
// observe.
class TrayWiringTest : public TrayFixture {};

TEST_F(TrayWiringTest, RegistryGivesTheControllerAndTheRetryingFlag) {
  const TrayMenuDeps deps = trayMenuDepsFromRegistry();
  EXPECT_EQ(deps.controller, rig.controller.get());
  ASSERT_TRUE(deps.vpnRetrying);
  EXPECT_FALSE(deps.vpnRetrying());
  // The same deps object answers false before this and true after, so vpnRetrying must read the
  // state on each call.
  rig.vpn->setRetrying(true);
  EXPECT_TRUE(deps.vpnRetrying());
  EXPECT_TRUE(deps.assetExists("packages/shared/assets/images/yarv_logo_error_dark.png"));
  EXPECT_FALSE(deps.assetExists("packages/shared/assets/images/yarv_logo_missing.png"));
}

TEST_F(TrayWiringTest, OnlyTheRunnersYesConfirms) {
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  uiengine::BinaryMessenger::link(runner, application);
  TrayActions actions = trayActionsForDesktop(application);
  // value_or(true) turns a confirmation that never finishes into a yes, so the EXPECT_FALSE checks
  // cannot pass by accident.
  const auto ask = [&] { return loop.run(actions.confirm("Switch?", "Yes", "No")).value_or(true); };
  EXPECT_FALSE(ask()) << "no runner side";
  testsupport::FakePlugin plugin{runner, "yarv/native_dialog"};
  plugin.queueReply("showConfirm", uiengine::Value(true));
  EXPECT_TRUE(ask());
  plugin.queueReply("showConfirm", uiengine::Value(false));
  EXPECT_FALSE(ask());
}

TEST_F(TrayWiringTest, APaletteChangeSetsTheIconOfTheNewAppearance) {
  tray.login();
  start();
  auto watch = followPaletteForTrayIcon(*menu);
  EXPECT_EQ(facility.icon, "packages/shared/assets/images/yarv_logo_disconnected.png");
  // Set before the palette changes, because the icon is chosen while that change is handled.
  dark = true;
  const QPalette before = QApplication::palette();
  QPalette darker = before;
  darker.setColor(QPalette::Window, Qt::black);
  QApplication::setPalette(darker);
  QApplication::processEvents();
  loop.drain();
  EXPECT_EQ(facility.icon, "packages/shared/assets/images/yarv_logo_disconnected_dark.png");
  // The palette belongs to the whole application, so it is put back for the tests that follow.
  QApplication::setPalette(before);
}

}  // namespace
}  // namespace yarv
