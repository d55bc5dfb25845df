// Picture sheet of the devices page, in English and Chinese, narrow and wide: its
// states, online and offline devices with long names, rename in place, the delete
// dialog, and the count line before and after loading. Writes devices_page.png.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/widgets/device_info_card.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/device_management/device_management_widget.h"
#include "app/shared/modules/device_management/device_summary_count_text.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace app;
namespace pb = manager::v25::client;

// Each lookup finishes at once with an empty list, so a host name never leads to an address and
// the picture does not depend on the machine's DNS.
class NoLookups : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Runs four rounds of 1 ms virtual time followed by Qt's events, because work done in one round
// can queue more for the next. The fixed count also ends when something on the page keeps
// rescheduling itself.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 4; ++i) {
    loop.advance(std::chrono::milliseconds(1));
    QApplication::processEvents();
  }
}

// The page's collaborators; the client never joins a manager, so every fetch fails
// and each cell sets the state it shows.
struct Account {
  // The client comes first because the repository is built on a reference to it. The members are
  // declared in the same order, so on destruction the repository goes before the client.
  Account() {
    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>();
    services.resolver = std::make_shared<NoLookups>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    repository = std::make_shared<UserRepository>(*client);
  }
  // Replaces the user model as well as the service, so devices put in by one cell cannot show up
  // in the next. The service gets a plain reference to the model, which this struct and the page
  // hold through shared pointers.
  std::shared_ptr<DeviceService> freshService() {
    userModel = std::make_shared<UserModel>();
    return std::make_shared<DeviceService>(*userModel, *repository);
  }
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::shared_ptr<UserRepository> repository;
  std::shared_ptr<UserModel> userModel;
};

pb::Device::Info device(const std::string& id, bool current, bool connected, const std::string& name,
                        const std::string& os, int category) {
  pb::Device::Info info;
  info.set_id(id);
  // The id becomes the tail of the serial number, so "p1" gives "{4C4C4544-0043-5A10-8052-p1}" and
  // no two samples share one.
  info.set_serialnumber("{4C4C4544-0043-5A10-8052-" + id + "}");
  info.set_current(current);
  info.set_connected(connected);
  info.set_name(name);
  info.set_os(os);
  info.set_category(category);
  return info;
}

// The rename cell takes the third card and the delete cell asks for "p1", so keep at least three
// entries and that id when changing the samples.
std::vector<pb::Device::Info> sampleDevices() {
  return {device("me", true, true, "desk-07", "windows", 7),
          device("p1", false, true,
                 "A very long device name that goes on and on well past the width of any card 很长的设备名称", "ios", 2),
          device("t1", false, false, "办公室平板", "android", 3)};
}

// Builds the page in a window of its own, lets the callback set the state, grabs the picture and
// takes everything down again. The returned label has no parent, so the caller must pass it on.
QLabel* shot(QSize size, testsupport::VirtualLoop& loop, Account& account,
             const std::function<void(CommonDeviceManagementWidget*, DeviceService&)>& state) {
  auto* window = new QWidget;
  window->setFixedSize(size);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  column->addWidget(pages);
  auto navigator = std::make_shared<kit::Navigator>(pages);
  std::shared_ptr<DeviceService> service = account.freshService();
  // Both pointers are filled by the page builder below, which captures them by reference. They
  // stay null until the navigator has run it.
  CommonDeviceManagementWidget* devices = nullptr;
  CommonDeviceSummaryCountText* count = nullptr;
  navigator->define("/page", [&](const QVariant&) {
    auto* page = new QWidget;
    // A plain widget does not paint its palette's window colour unless this is on.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor("#F5F6F8"));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    count = new CommonDeviceSummaryCountText(false, 0, 0);
    layout->addWidget(count);
    devices = new CommonDeviceManagementWidget({}, account.userModel, service);
    layout->addWidget(devices, 1);
    return page;
  });
  auto first = navigator->push("/page");
  // The root navigator is a global setting, so it must be cleared again before this navigator
  // dies.
  appui::setRootNavigator(navigator.get(), window);
  window->show();
  // Gives the page's own start-up work a chance to finish first, so that the state set next has
  // the last word.
  settle(loop);
  state(devices, *service);
  settle(loop);
  CommonDeviceManagementController* c = devices->controller();
  // The loading cell leaves isLoaded false and keeps the count line's initial unloaded form. The
  // error and empty cells do get here, with a device list of size 0.
  if (c->isLoaded.value())
    count->setCounts(true, account.userModel->onlineDeviceCount.value(),
                     static_cast<int>(service->deviceModel().deviceList.size()));
  settle(loop);
  auto* label = new QLabel;
  // The grab is a copy in a pixmap, so the label stays valid after the window is deleted.
  label->setPixmap(window->grab());
  // Order matters: the global pointer goes before the navigator it points to, and the navigator
  // before the window that owns its page stack. The drain then runs what the teardown left queued.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  loop.drain();
  return label;
}

// The list and the online count go in before the flags, so whatever reacts to isLoaded already
// finds the devices.
void withDevices(CommonDeviceManagementWidget* page, DeviceService& service) {
  pb::Device::List list;
  for (const auto& d : sampleDevices()) *list.add_deviceinfos() = d;
  service.deviceModel().applyDeviceList(list);
  page->controller()->userModel()->updateOnlineDevicesCount();
  page->controller()->isLoaded.set(true);
  page->controller()->isLoading.set(false);
}

void fill(sheet::Sheet& sheet, const QString& tag, testsupport::VirtualLoop& loop, Account& account) {
  for (int width : {360, 1024}) {
    const QSize size(width, 560);
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"loading", shot(size, loop, account, [](CommonDeviceManagementWidget* p, DeviceService&) {
                       p->controller()->isLoaded.set(false);
                       p->controller()->isLoading.set(true);
                     })});
    cells.push_back({"error", shot(size, loop, account, [](CommonDeviceManagementWidget* p, DeviceService&) {
                       p->controller()->isLoading.set(false);
                       // The failure flag is what tells this cell from the empty one, and it is
                       // set before isLoaded so that the page does not pass through the empty
                       // state.
                       p->controller()->loadFailed.set(true);
                       p->controller()->isLoaded.set(true);
                     })});
    cells.push_back({"empty", shot(size, loop, account, [](CommonDeviceManagementWidget* p, DeviceService&) {
                       p->controller()->isLoading.set(false);
                       p->controller()->loadFailed.set(false);
                       p->controller()->isLoaded.set(true);
                     })});
    cells.push_back({"devices", shot(size, loop, account, withDevices)});
    cells.push_back({"rename in place", shot(size, loop, account, [](CommonDeviceManagementWidget* p, DeviceService& s) {
                       withDevices(p, s);
                       // Lets the page build its cards from the new list before the third one is
                       // picked by index.
                       QApplication::processEvents();
                       auto* card = p->cards()[2];
                       card->enterRename();
                       // The new text is typed but not confirmed, so the picture shows the open
                       // editor.
                       card->renameEditor()->setText("办公室平板 (new)");
                     })});
    cells.push_back({"delete dialog", shot(size, loop, account, [](CommonDeviceManagementWidget* p, DeviceService& s) {
                       withDevices(p, s);
                       auto asking = p->showUnbindDialog("p1");
                     })});
    sheet.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform plugin in the QApplication constructor, so the default must be in the
  // environment before that. A value set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);
  testsupport::VirtualLoop loop;
  QTemporaryDir storage;
  // Storage sits in a temporary folder with secrets in memory, so a run leaves the user's own
  // settings alone.
  QCoro::waitFor(app::AppStorage::open(storage.path(), std::make_shared<platform::InMemorySecretStore>()));
  i18n::translator().registerTables(i18n::Languages::keys());
  bool ok = true;
  {
    // This scope ends the account and the sheet while storage is still open.
    Account account;
    sheet::Sheet sheet("devices_page");
    for (const auto& [locale, tag] : {std::pair{QLocale(QLocale::English, QLocale::UnitedStates), QString("(en)")},
                                      std::pair{QLocale(QLocale::Chinese, QLocale::China), QString("(zh)")}}) {
      // The locale is set before the pages are built, so their texts come out in that language
      // from the start.
      i18n::translator().setLocale(locale);
      fill(sheet, tag, loop, account);
    }
    sheet.keepNaturalWidth();
    const QString file = folder + "/devices_page.png";
    ok = sheet.save(file);
    qInfo("wrote %s", qPrintable(file));
    account.client->cancelReconnect("sheet end");
  }
  // Waits for outstanding token work, which needs the storage that is closed next.
  QCoro::waitFor(app::AppStorage::tokens().settled());
  app::AppStorage::close();
  return ok ? 0 : 1;
}
