// The home page in its window border with every destination and panel, with the
// real screens over the start-up registrations, in English and Chinese, at the
// sign-in window's 384 px and wider.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <memory>

#include "app/kit/locator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/home/desktop_home_page.h"
#include "app/yarv/window/window_border.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "sheet_support.h"
#include "tests/support/kit/virtual_loop.h"

using namespace yarv;

namespace {

QLabel* grabHome(int width, double scale, HomeBody body, testsupport::VirtualLoop& loop) {
  auto* home = new DesktopHomePage;
  // The pointer owns the outer frame, while home stays a plain pointer used for navigation until
  // the frame is released below.
  std::unique_ptr<QWidget> framed(applyWindowBorder(home));
  const QSize size(width, 728);
  framed->resize(size);
  framed->show();
  loop.drain();
  switch (body) {
    case HomeBody::devices: {
      auto t = home->onNavItemSelected(HomeNavDestination::loginDevices);
      break;
    }
    case HomeBody::notices: {
      auto t = home->onNavItemSelected(HomeNavDestination::eventNotice);
      break;
    }
    // No navigation needed: a new home page already shows the connection view.
    case HomeBody::connection:
      break;
    default: {
      auto t = home->onNavItemSelected(HomeNavDestination::moreSettings);
      // Account security goes first, since the passkey list is shown only on top of it.
      if (body == HomeBody::passkeyList) home->openPanel(HomeBody::accountSecurity);
      if (body != HomeBody::moreSettings) home->openPanel(body);
    }
  }
  // Alternates the two queues so that loaded data and the layouts it triggers settle before the
  // picture is taken.
  for (int i = 0; i < 5; ++i) {
    loop.drain();
    QApplication::processEvents();
  }
  QPixmap shot(size);
  // A new pixmap has undefined content, and DrawChildren without the window background flag leaves
  // out the frame's own background, so this grey shows wherever no child paints.
  shot.fill(QColor("#C9CDD4"));
  framed->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  auto* label = new QLabel;
  label->setPixmap(shot.scaled(size * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The page is destroyed before the drain, so work queued by its teardown runs now and not during
  // the next grab.
  framed.reset();
  loop.drain();
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "home_page", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    QTemporaryDir folder;
    // Storage has to be open before the registrations below and before the language is stored.
    QCoro::waitFor(app::AppStorage::open(folder.path(), std::make_shared<platform::InMemorySecretStore>()));
    DesktopBindingsParts parts;
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    DesktopMainBindings(std::move(parts)).dependencies();
    loop.drain();
    const std::pair<HomeBody, const char*> bodies[] = {
        {HomeBody::connection, "connection"},     {HomeBody::devices, "devices"},
        {HomeBody::notices, "notices"},           {HomeBody::moreSettings, "more settings"},
        {HomeBody::accountSecurity, "account"},   {HomeBody::passkeyList, "passkeys"},
        {HomeBody::feedback, "feedback"},         {HomeBody::networkSpace, "network space"},
    };
    // The language is stored and then applied before the grabs, and each grab builds a new page,
    // so the texts come up in that language from the start.
    for (const char* language : {"en", "zh"}) {
      app::AppVersionStorage::setLanguage(language);
      app::AppVersionService::instance()->applyStoredLanguage();
      // The scales bring the three widths to similar cells: 384 * 0.8 is about 307, 700 * 0.45 is
      // 315 and 1100 * 0.3 is 330.
      for (auto [width, scale] : {std::pair{384, 0.8}, std::pair{700, 0.45}, std::pair{1100, 0.3}}) {
        std::vector<sheet::Sheet::Cell> cells;
        for (auto [body, name] : bodies) cells.push_back({name, grabHome(width, scale, body, loop)});
        // The split relies on the order of bodies: the first four are the destinations, the last
        // four the panels of more settings.
        page.addRow(QString("%1 %2").arg(language).arg(width), {cells.begin(), cells.begin() + 4});
        page.addRow(QString("%1 %2 panels").arg(language).arg(width), {cells.begin() + 4, cells.end()});
      }
    }
    // The registered objects are dropped while storage is still open.
    kit::Locator::instance().clear();
    app::AppStorage::close();
  });
}
