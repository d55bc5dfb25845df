// Draws the notice banners, the notices page, the rail's unread dot and the
// network-space screen in English and Chinese, 360 and 1024 px wide:
// <folder>/modules_<name>.png (English on top, Chinese below).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/kit/virtual_clock.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/shared/modules/event_notice/common_event_notice_banner.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/common_event_notice_host.h"
#include "app/shared/modules/event_notice/common_event_notice_widget.h"
#include "app/shared/modules/network_space/common_network_space_widget.h"

namespace {

namespace pb = manager::v25::client;
using app::CommonEventNoticeController;
using app::NetworkSpaceCategory;

// Runs six rounds of event processing, because handling one event can post others, such as a
// layout request after a show. It does not wait for time to pass, so only work already queued, or
// queued by that work, is done when it returns.
void settle() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
}

// Puts an en-US and a zh-CN entry into the same record, so one list of notices serves both
// language passes of save() without being rebuilt.
pb::Campaign::Info notice(const std::string& id, const std::string& type, const std::string& en, const std::string& zh,
                          const std::string& enText, const std::string& zhText, bool banner = true,
                          const std::string& link = "") {
  pb::Campaign::Info info;
  info.set_campaignid(id);
  info.set_type(type);
  info.set_banner(banner);
  // The day comes from the length of the id: "maint" has 5 characters and gives 2025-12-06, "long"
  // has 4 and gives 2025-12-05. The remainder keeps the day between 1 and 8, so the fixed "0"
  // before it still makes a valid two-digit day.
  info.set_starttime("2025-12-0" + std::to_string(1 + id.size() % 8) + "T09:00:00+08:00");
  info.set_externallink(link);
  auto* english = info.add_displayinfo();
  english->set_language("en-US");
  english->set_name(en);
  english->set_description(enText);
  auto* chinese = info.add_displayinfo();
  chinese->set_language("zh-CN");
  chinese->set_name(zh);
  chinese->set_description(zhText);
  return info;
}

// Replaces the state of the shared controller, which is how notices reach the screens: the
// builders are not handed a list. Call it before save(). What it sets stays in place until the
// next call, so several sheets can be drawn from one list.
void showNotices(std::vector<pb::Campaign::Info> notices, bool loading = false) {
  auto controller = CommonEventNoticeController::instance();
  controller->notices.assign(std::move(notices));
  controller->loading.set(loading);
  controller->homeReady.set(true);
  // Adding one makes the value differ from the last one even when the new list equals the old.
  controller->revision.set(controller->revision.value() + 1);
}

pb::Space::Summary space(const std::string& id, const std::string& type, const std::string& name, int networks = 2,
                         int users = 5) {
  pb::Space::Summary s;
  s.set_spaceid(id);
  s.set_type(type);
  s.set_spacename(name);
  s.set_creatorid("acct-1");
  s.set_numnetworks(networks);
  s.set_numusers(users);
  return s;
}

using Build = std::function<QWidget*()>;

// The widget built by `build` in a window `width` wide, grown to `height`.
QImage render(int width, int height, const Build& build) {
  QWidget window;
  window.resize(width, height);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor("#F5F7FA"));
  window.setPalette(palette);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the built widget a child of the window, so it is deleted when render()
  // returns. A builder must therefore return a new widget on each call and keep no pointer to it
  // for later.
  layout->addWidget(build());
  window.show();
  settle();
  QImage image = window.grab().toImage();
  return image;
}

// Calls the builder four times, for two languages at two widths. The locale is set before
// building, so texts looked up while a widget is constructed are already in the right language.
// Returns false only when the file cannot be written.
bool save(const QString& folder, const QString& name, int height, const Build& build) {
  QImage shots[2][2];
  const QLocale locales[2] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)};
  for (int language = 0; language < 2; ++language) {
    i18n::translator().setLocale(locales[language]);
    shots[language][0] = render(360, height, build);
    shots[language][1] = render(1024, height, build);
  }
  // Measures the shots instead of adding 360 and 1024, since a layout may force a window wider
  // than asked. The 48 is three gaps of 16: left, between and right. With exact widths the sheet
  // is 1432 wide.
  const int width = shots[0][0].width() + shots[0][1].width() + 48;
  // With a height of 60 the rows start at 40 and 136, the second ends at 196, and the sheet is 232
  // high, which leaves 36 below. Change the 112 together with the offsets used for y.
  QImage sheet(width, 2 * height + 112, QImage::Format_ARGB32);
  sheet.fill(QColor("#E4E7ED"));
  QPainter painter(&sheet);
  QFont font;
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(QColor("#606266"));
  painter.drawText(16, 28, name + "  (English, then Chinese; 360 px and 1024 px)");
  for (int language = 0; language < 2; ++language) {
    const int y = 40 + language * (height + 36);
    painter.drawImage(16, y, shots[language][0]);
    painter.drawImage(32 + shots[language][0].width(), y, shots[language][1]);
  }
  // Painting has to finish before the image is written, and the painter itself lives until the end
  // of the function.
  painter.end();
  const QString file = folder + "/modules_" + name + ".png";
  if (!sheet.save(file)) {
    qCritical("cannot write %s", qPrintable(file));
    return false;
  }
  qInfo("wrote %s", qPrintable(file));
  return true;
}

// Lets fill work on the controller after start(), so nothing start() does before it returns can
// overwrite the values a sheet wants to show.
QWidget* spacesScreen(const std::function<void(app::CommonNetworkSpaceController&)>& fill) {
  auto* view = new app::CommonNetworkSpaceWidget;
  view->start();
  fill(*view->controller());
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when constructed. A value set
  // by the caller wins; an empty one counts as unset.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  i18n::translator().registerTables(i18n::Languages::keys());
  kit::VirtualClock clock;
  // Nothing in main moves this clock forward, so waits measured on it do not run out while the
  // sheets are drawn. The pointer refers to a local, which has to outlive the screens.
  kit::setProcessClock(&clock);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);

  const std::string longEn =
      "From 1 to 31 December every new device gets three months of the office plan at no cost. Sign in on the "
      "device, open the offers page and pick the plan; the extra months are added to the account at once and stay "
      "when the offer ends. The offer applies once per account.";
  const std::string longZh =
      "12月1日至31日，每台新设备可免费获得三个月办公套餐。在设备上登录，打开活动页面并选择套餐；额外的月份会立即加入账户，"
      "活动结束后仍然保留。每个账户限参加一次。";
  const auto closable = notice("maint", "notice", "Maintenance on Sunday 02:00-04:00", "周日 02:00-04:00 系统维护",
                               "Short.", "简短。");
  const auto activity =
      notice("offer", "activity", "Three months free for new devices", "新设备免费三个月", longEn, longZh, true,
             "https://www.orbelan.com/offer");
  const auto longTitle = notice("long", "notice",
                                "A very long announcement title that cannot possibly fit in one line of the banner "
                                "even on a wide window, so it is cut",
                                "一个非常长的公告标题，无论窗口多宽都无法在横幅的一行内完整显示，因此会被截断并显示省略号",
                                "", "");

  // Combined with &=, which does not short-circuit: after one failed sheet the rest are still
  // drawn, and the exit code becomes 1.
  bool ok = true;
  auto banner = [](bool login) {
    // Captures login by value because save() runs this inner function after the outer call has
    // ended.
    return [login]() -> QWidget* {
      auto* column = new QWidget;
      auto* layout = new QVBoxLayout(column);
      layout->setContentsMargins(0, 8, 0, 8);
      if (login) {
        layout->addWidget(new app::CommonEventNoticeBanner({.isLoginPage = true}));
      } else {
        layout->addWidget(new app::CommonEventNoticeHost(new app::CommonEventNoticeBanner({.onOpen = [](const QString&) {}})));
      }
      // Takes up the spare height, so the banner keeps its natural height at the top of the shot.
      layout->addStretch(1);
      return column;
    };
  };
  showNotices({closable});
  ok &= save(folder, "banner_closable_home", 60, banner(false));
  showNotices({activity});
  ok &= save(folder, "banner_activity_login", 60, banner(true));
  showNotices({longTitle});
  ok &= save(folder, "banner_long_title_home", 60, banner(false));

  auto page = [](std::optional<QString> focus = std::nullopt) {
    return [focus]() -> QWidget* { return new app::CommonEventNoticeWidget(focus); };
  };
  showNotices({}, true);
  ok &= save(folder, "notices_loading", 420, page());
  // The same empty list as for the loading sheet, with only the loading flag turned off.
  showNotices({}, false);
  ok &= save(folder, "notices_empty", 420, page());
  showNotices({activity, closable, longTitle, notice("plain", "other", "Plain notice", "普通公告", "", "", false)});
  // Has to follow showNotices(), and it also applies to the expanded cards and the rail sheet
  // below, which reuse this list.
  CommonEventNoticeController::instance()->markRead({"maint"});
  ok &= save(folder, "notices_cards", 720, page());
  ok &= save(folder, "notices_expanded", 720, [] {
    auto* widget = new app::CommonEventNoticeWidget;
    // The tap happens during building, before the window is shown, and is repeated for each of the
    // four shots. If no card has this id, the page is drawn as it is.
    if (auto* card = widget->card("offer")) card->tap();
    return widget;
  });

  ok &= save(folder, "rail_dot", 200, [] {
    auto* host = new QWidget;
    auto* line = new QHBoxLayout(host);
    line->setContentsMargins(0, 0, 0, 0);
    common::CommonHomeNavBarProps props;
    // The bar gets a pointer into the shared controller, not a number, so the controller must
    // outlive the bar. The count shown follows from the notices set and marked above.
    props.unreadCount = &CommonEventNoticeController::instance()->unreadCountValue;
    props.lookup = [](const QString& key) { return i18n::tr(key); };
    line->addWidget(new common::CommonHomeNavBar(props));
    line->addStretch(1);
    return host;
  });

  // Stored only now: the notice and rail sheets above are drawn before this token is set, the
  // space sheets after it.
  app::UserLoginStorage::setAccessToken("sheet-token");
  ok &= save(folder, "spaces_nothing_loaded", 420, [] { return spacesScreen([](auto&) {}); });
  ok &= save(folder, "spaces_only_system", 420, [] {
    return spacesScreen([](auto& c) {
      c.systemSpaces.assign({space("sys", "system", "")});
      c.expandedCategory.set(NetworkSpaceCategory::mine);
    });
  });
  // Makes a builder for count team spaces. Row i has i networks and 10 + i users, so the first row
  // covers zero networks. Long names alternate, English for even rows and Chinese for odd ones,
  // and the English one ends in a literal HTML bold tag to show how markup in a name is drawn.
  auto rows = [](int count, bool longNames) {
    return [count, longNames]() -> QWidget* {
      return spacesScreen([count, longNames](auto& c) {
        std::vector<pb::Space::Summary> list;
        for (int i = 0; i < count; ++i) {
          const std::string name = longNames
                                       ? (i % 2 ? "研发中心与测试实验室共用的超长空间名称，用于检查截断" :
                                                  "Engineering and quality assurance shared space with a long name <b>")
                                       : "Office " + std::to_string(i + 1);
          list.push_back(space("e" + std::to_string(i), "team", name, i, 10 + i));
        }
        c.enterpriseSpaces.assign(list);
        c.otherPersonalSpaces.assign({space("o1", "personal", "Ada's lab")});
        c.expandedCategory.set(NetworkSpaceCategory::enterprise);
      });
    };
  };
  ok &= save(folder, "spaces_five_rows", 640, rows(5, false));
  ok &= save(folder, "spaces_seven_rows", 640, rows(7, false));
  ok &= save(folder, "spaces_long_names", 640, rows(3, true));
  ok &= save(folder, "spaces_create_entry_disabled_cards", 420, [] {
    return spacesScreen([](auto& c) { c.expandedCategory.set(NetworkSpaceCategory::mine); });
  });
  // Empties the locator while the application and the clock, both locals of main, still exist.
  kit::Locator::instance().clear();
  return ok ? 0 : 1;
}
