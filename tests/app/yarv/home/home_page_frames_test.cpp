// The home page's destinations with the real screens over the start-up registrations:
// every page but the connection screen keeps its content 16 px in from either side of
// the page and clear of the window's bottom, in the sign-in window's 384 px and wider.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <memory>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/common_wide_page_body.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/home/desktop_home_page.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using yarv::DesktopHomePage;
using yarv::HomeBody;
using yarv::HomeNavDestination;

class HomePageFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Storage is opened, and waited for, before the start-up registrations are made. The in-memory
    // secret store and the temporary folder keep the run apart from the user's own data.
    QCoro::waitFor(app::AppStorage::open(folder.path(), std::make_shared<platform::InMemorySecretStore>()));
    yarv::DesktopBindingsParts parts;
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    // Replaces the sweep of temporary configs with a task that ends at once, so start-up does not
    // run the real one.
    parts.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    yarv::DesktopMainBindings(std::move(parts)).dependencies();
    loop.drain();
  }
  // The pages are already gone, as each lives for one pass of the test's loop. Pending waits end
  // first, then the registrations are dropped, and storage closes last.
  void TearDown() override {
    loop.drain();
    loop.advance(app::InvitationHandoverCoordinator::kStageDelay);  // each first frame's hand-over wait
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  // The home page `width` wide showing `body`.
  std::unique_ptr<DesktopHomePage> showing(HomeBody body, int width) {
    auto home = std::make_unique<DesktopHomePage>();
    home->resize(width, 728);
    home->show();
    loop.drain();
    switch (body) {
      case HomeBody::devices: (void)home->onNavItemSelected(HomeNavDestination::loginDevices); break;
      case HomeBody::notices: (void)home->onNavItemSelected(HomeNavDestination::eventNotice); break;
      default:
        (void)home->onNavItemSelected(HomeNavDestination::moreSettings);
        // The passkey list shows only on top of account security, so that panel is opened first.
        if (body == HomeBody::passkeyList) home->openPanel(HomeBody::accountSecurity);
        if (body != HomeBody::moreSettings) home->openPanel(body);
    }
    // The virtual loop and Qt's event queue can each give the other new work, such as a layout
    // after data arrives, so they take turns a few times before anything is measured.
    for (int i = 0; i < 3; ++i) {
      loop.drain();
      QApplication::processEvents();
    }
    return home;
  }

  testsupport::VirtualLoop loop;
  // The folder is deleted with the fixture, which happens after TearDown has closed the storage in
  // it.
  QTemporaryDir folder;
};

TEST_F(HomePageFramesTest, EveryPageButTheConnectionKeepsItsContentOffTheSidesAndTheBottom) {
  const HomeBody bodies[] = {HomeBody::devices,     HomeBody::notices,  HomeBody::moreSettings,
                             HomeBody::accountSecurity, HomeBody::passkeyList, HomeBody::feedback,
                             HomeBody::networkSpace};
  for (int width : {384, 1000}) {
    for (HomeBody body : bodies) {
      SCOPED_TRACE(testing::Message() << "body " << static_cast<int>(body) << " width " << width);
      auto home = showing(body, width);
      // Confirms that the navigation arrived, so the measurements below belong to the intended
      // page.
      ASSERT_EQ(home->body(), body);
      auto* frame = dynamic_cast<common::CommonWidePageBody*>(home->destinationPage());
      ASSERT_NE(frame, nullptr);
      // The page gets what the rail leaves, up to 416. At the full 416 the content is 416 - 32 =
      // 384 wide and covers x 16 to 399.
      const int box = std::min(width - common::CommonHomeNavBar::kWidth, 416);
      const QRect inner = frame->bodyRect();
      EXPECT_EQ(inner.left(), 16);
      EXPECT_EQ(inner.width(), box - 32);
      // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a frame 728
      // high, a bottom of 703 leaves exactly 24 free rows.
      EXPECT_GE(frame->height() - inner.bottom() - 1, 24);
      // A header, where the page has one, spans the full box and is not inset like the content.
      if (frame->header() != nullptr) EXPECT_EQ(frame->headerRect().width(), box);
      // Nothing the page shows reaches past its content's box (cards, rows, buttons).
      for (const QWidget* shown : frame->body()->findChildren<QWidget*>()) {
        if (!shown->isVisibleTo(frame)) continue;
        // Mapped into the frame's coordinates, because inner is given in them and a nested
        // widget's own position is relative to its parent.
        const QRect at(shown->mapTo(frame, QPoint(0, 0)), shown->size());
        // Only a partial overlap fails: with inner starting at x 16, a visible widget from x 10 to
        // 59 sticks out, while one wholly outside passes.
        const bool inside = inner.contains(at) || !inner.intersects(at);  // scrolled out of view is fine
        EXPECT_TRUE(inside) << shown->metaObject()->className() << " " << shown->objectName().toStdString()
                            << " at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        // One report is enough, as the children of a widget that sticks out would often repeat it.
        if (!inside) break;
      }
    }
  }
}

}  // namespace
