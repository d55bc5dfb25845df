// The notice views on the virtual clock in a shown window: language choice, routes
// and links, banner taps per variant, the browser's refusal, the two-line summary
// against a brute-force search, the focus scroll, the resume rule and the rail's dot.
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/graphemes.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "app/shared/modules/event_notice/common_event_notice_banner.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/common_event_notice_host.h"
#include "app/shared/modules/event_notice/common_event_notice_widget.h"
#include "app/shared/modules/event_notice/event_notice_dot.h"
#include "app/shared/modules/event_notice/event_notice_targets.h"
#include "app/shared/modules/event_notice/notice_description_layout.h"
#include "app/shared/net/version_check/version_checker.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace {

namespace pb = manager::v25::client;
using app::CommonEventNoticeController;
using app::NoticeDescriptionLayouter;

// Stands in for the system browser: it keeps each address in encoded form, also when it then
// reports failure through answer.
class RecordingLauncher : public app::UrlLauncher {
 public:
  bool open(const QUrl& url) override {
    opened << url.toEncoded();
    return answer;
  }
  QList<QByteArray> opened;
  bool answer = true;
};

// Notices count as banners unless told otherwise. They carry no times, so none of them expires
// during a test.
pb::Campaign::Info notice(std::string id, std::string type = "notice", std::string inApp = "", std::string link = "",
                          bool banner = true) {
  pb::Campaign::Info info;
  info.set_campaignid(id);
  info.set_type(type);
  info.set_banner(banner);
  info.set_inapplink(inApp);
  info.set_externallink(link);
  auto* display = info.add_displayinfo();
  display->set_language("en");
  display->set_name("Title " + id);
  display->set_description("Text of " + id);
  return info;
}

class EventNoticeViews : public testsupport::AppWindowFixture {
 protected:
  // Texts and locale are ready before any widget is built. The launcher is installed as a pointer
  // to a member of this fixture, so TearDown has to take it out again.
  void SetUp() override {
    AppWindowFixture::SetUp();
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    app::setUrlLauncher(&launcher);
    controller = CommonEventNoticeController::instance();
    // The version flags are shared by the whole process, so they are reset on both sides of a test
    // that may change them.
    orbelan::net::versionFlags().versionBlocked = false;
  }
  void TearDown() override {
    app::setUrlLauncher(nullptr);
    orbelan::net::versionFlags().versionBlocked = false;
    // The fixture's pointer and the locator's entry both go, so the next test starts with a new
    // controller.
    controller.reset();
    kit::Locator::instance().remove<CommonEventNoticeController>({}, true);
    AppWindowFixture::TearDown();
  }
  // Writes straight into the controller's list, past the fetch with its filtering and sorting. The
  // list goes first, since raising the revision is what tells the views to look at it.
  void show(std::vector<pb::Campaign::Info> notices) {
    controller->notices.assign(std::move(notices));
    controller->revision.set(controller->revision.value() + 1);
  }
  // The current page becomes the parent and would delete the widget with itself, so a test deletes
  // it by hand when it must go earlier. setParent hides a widget, hence the show afterwards. The
  // fixed size keeps line breaks and scroll ranges the same from run to run.
  template <typename W>
  W* place(W* widget) {
    widget->setParent(navigator->currentPage());
    widget->resize(360, 400);
    widget->show();
    loop.drain();
    return widget;
  }
  // Gives an empty text when no toast is up, so a missing toast fails a comparison instead of
  // crashing.
  QString toastText() const {
    auto* toast = appui::currentFeedbackToast();
    return toast ? toast->label()->text() : QString();
  }

  RecordingLauncher launcher;
  std::shared_ptr<CommonEventNoticeController> controller;
};

TEST_F(EventNoticeViews, ContentFollowsTheLanguageRules) {
  struct Case {
    const char* name;
    QString locale;
    std::vector<std::pair<std::string, std::string>> entries;  // language, name
    std::string expected;
  };
  // Most names repeat their language tag, so the expected text shows which entry was chosen. For
  // "zh-TW" the "zh-CN" entry beats the English one listed before it. A blank "de" is passed over
  // for "en", and with no usable entry the result has an empty name.
  const std::vector<Case> cases = {
      {"exact tag wins over the language", "zh-CN", {{"zh", "zh"}, {"zh_CN", "zh_CN"}}, "zh_CN"},
      {"same language", "zh-TW", {{"en", "en"}, {"zh-CN", "zh-CN"}}, "zh-CN"},
      {"English next", "fr-FR", {{"de", "de"}, {"en-US", "en-US"}}, "en-US"},
      {"else the first", "fr-FR", {{"de", "de"}, {"ja", "ja"}}, "de"},
      {"blank names are no candidates", "de", {{"de", "  "}, {"en", "en"}}, "en"},
      {"case and underscores", "EN_gb", {{"EN-gb", "EN-gb"}}, "EN-gb"},
      {"no candidate", "en", {{"en", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Campaign::Info info;
    for (const auto& [language, name] : c.entries) {
      auto* d = info.add_displayinfo();
      d->set_language(language);
      d->set_name(name);
    }
    EXPECT_EQ(app::eventNoticeContent(info, c.locale).name(), c.expected);
  }
  // The locale object must come out as a tag with a hyphen, the form the cases above use.
  i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
  EXPECT_EQ(app::eventNoticeLanguage(), "zh-CN");
}

TEST_F(EventNoticeViews, RoutesAndLinks) {
  struct Case {
    std::string inApp;
    std::string link;
    std::optional<QString> route;
    std::optional<QByteArray> url;
  };
  // A route is trimmed, keeps its query and needs exactly one leading slash: "//evil.example/x"
  // would name another host, and a backslash is refused. A link needs http or https, a host and no
  // user name or password. The two are judged apart, so the third case loses its route but keeps
  // its link.
  const std::vector<Case> cases = {
      {" /devices ", "", QString("/devices"), {}},
      {"/a?b=c", "https://x.example", QString("/a?b=c"), "https://x.example"},
      {"//evil.example/x", "https://ok.example/p", {}, "https://ok.example/p"},
      {"/back\\slash", "", {}, {}},
      {"devices", "http://ok.example", {}, "http://ok.example"},
      {"app:/x", "ftp://files.example", {}, {}},
      {"", "https://user:pw@ok.example", {}, {}},
      {"", "https://", {}, {}},
      {"", "javascript:alert(1)", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inApp + " | " + c.link);
    const auto n = notice("x", "notice", c.inApp, c.link);
    EXPECT_EQ(app::eventNoticeRoute(n), c.route);
    const auto link = app::eventNoticeLink(n);
    // An absent link stays absent. A present one is compared by its encoded bytes.
    EXPECT_EQ(link ? std::optional<QByteArray>(link->toEncoded()) : std::nullopt, c.url);
  }
}

TEST_F(EventNoticeViews, BannerTapsPerVariant) {
  struct Case {
    const char* name;
    bool login;
    pb::Campaign::Info notice;
    bool read;
    QList<QByteArray> launched;
    QStringList opened;
  };
  // The first case has a usable web link, yet on the login page its in-app link makes the tap do
  // nothing at all: it is not read and nothing is launched. The ids differ, so a read from one
  // case cannot decide the next.
  const std::vector<Case> cases = {
      {"login: an in-app link makes it inert", true, notice("a", "notice", "/devices", "https://w.example"), false, {}, {}},
      {"login: a link opens", true, notice("b", "activity", "", "https://w.example/b"), true, {"https://w.example/b"}, {}},
      {"login: neither is only read", true, notice("c"), true, {}, {}},
      {"home: neither opens the page", false, notice("d"), true, {}, {"d"}},
      {"home: a link opens", false, notice("e", "notice", "", "https://w.example/e"), true, {"https://w.example/e"}, {}},
  };
  // The home variant shows no row until this is set.
  controller->homeReady.set(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.opened.clear();
    QStringList opened;
    show({c.notice});
    // The login variant gets an empty callback, the home variant one that records ids in the local
    // list.
    auto* banner = place(new app::CommonEventNoticeBanner(
        {.isLoginPage = c.login, .onOpen = c.login ? std::function<void(const QString&)>()
                                                   : [&opened](const QString& id) { opened << id; }}));
    ASSERT_NE(banner->row(), nullptr);
    EXPECT_EQ(banner->row()->objectName(), QString("event-notice.banner.") + QString::fromStdString(c.notice.campaignid()));
    // The key press stands for the tap and needs the focus on the row.
    banner->row()->setFocus();
    QTest::keyClick(banner->row(), Qt::Key_Return);
    loop.drain();
    EXPECT_EQ(!controller->isUnread(c.notice), c.read);
    EXPECT_EQ(launcher.opened, c.launched);
    EXPECT_EQ(opened, c.opened);
    // The callback holds a reference to this round's local list, so the banner must go before the
    // list does. It also stops following the controller before the next notice is shown.
    delete banner;
  }
}

TEST_F(EventNoticeViews, BannerVisibilityAndClosing) {
  // The activity comes first so that it is the first banner shown, which lets the test see a row
  // without a close control.
  show({notice("act", "activity"), notice("n1"), notice("n2")});
  auto* home = place(new app::CommonEventNoticeBanner({}));
  EXPECT_EQ(home->row(), nullptr) << "home waits for prepareHome";
  controller->homeReady.set(true);
  // Nothing is drained after the flag is set, so the banner has to rebuild within the call.
  ASSERT_NE(home->row(), nullptr);
  EXPECT_EQ(home->closeControl(), nullptr) << "an activity cannot be closed";
  // Leaves the activity out, so that "n1" with its close control comes up.
  controller->notices.assign({notice("n1"), notice("n2")});
  controller->revision.set(controller->revision.value() + 1);
  ASSERT_NE(home->closeControl(), nullptr);
  EXPECT_EQ(home->closeControl()->toolTip(), i18n::tr("invitationClose"));
  QTest::mouseClick(home->closeControl(), Qt::LeftButton);
  loop.drain();
  EXPECT_EQ(home->row()->objectName(), "event-notice.banner.n2");
  orbelan::net::versionFlags().versionBlocked = true;
  // The flag is assigned directly, so the rebuild is asked for by hand. A blocked version hides
  // the row and takes its height to 0, which leaves no gap on the page.
  home->rebuild();
  EXPECT_EQ(home->row(), nullptr);
  EXPECT_EQ(home->height(), 0);
}

TEST_F(EventNoticeViews, ARefusedAddressShowsOperationFailed) {
  launcher.answer = false;
  // Runs the task to its end on the virtual loop, so the toast is there when it is read. The
  // recorded list also shows that a refusal leads to no second try.
  loop.run(app::openWeb(QUrl("https://w.example")));
  EXPECT_EQ(toastText(), "Operation failed.");
  EXPECT_EQ(launcher.opened, QList<QByteArray>{"https://w.example"});
}

TEST_F(EventNoticeViews, SummaryIsTheLongestFittingPrefix) {
  QFont font = QApplication::font();
  // A size in pixels keeps the text widths apart from the screen's resolution.
  font.setPixelSize(13);
  const QString more = "More";
  // The label is measured together with the body, because it has to fit on the same two lines.
  const auto fits = [&](const QString& text, int width) {
    return NoticeDescriptionLayouter::lineCount(text, font, width) <= NoticeDescriptionLayouter::kMaxLines;
  };
  // The samples cover breaks at blanks, Chinese without blanks, emoji made of several code points,
  // letters with combining marks, and long runs of dots and blanks. The repeats make each too long
  // for the widest case, which the summary check needs.
  const std::vector<QString> texts = {
      QString("The office network moves to new nodes on Sunday night. ").repeated(6),
      QString("办公网络将于周日夜间迁移到新的节点，期间可能短暂断开。").repeated(5),
      QString("Party time 🎉🎉 with 👩‍👩‍👧‍👦 families and 🇨🇳 flags... ").repeated(5),
      QString("Cafe\u0301 re\u0301sume\u0301 na\u0308ive x\u0323\u0307 ").repeated(12),
      QString("word. . . …   ").repeated(20),
  };
  for (const QString& text : texts) {
    for (int width : {120, 200, 333}) {
      SCOPED_TRACE(text.left(12).toStdString() + " @" + std::to_string(width));
      const auto shown = NoticeDescriptionLayouter::layout(text, false, font, width, more, "Collapse");
      ASSERT_EQ(shown.kind, app::NoticeDescriptionLayout::Kind::summary);
      // Cuts fall between graphemes, so the family emoji, seven code points in a row, is one step
      // and never half shown.
      const QStringList graphemes = common::graphemesOf(text);
      int best = 0;
      // Tries all lengths and keeps the largest that fits. It does not stop at the first that
      // fails, because trimming dots and blanks from the end can make a longer prefix no wider
      // than a shorter one. If none fits, the result is length 0.
      for (int k = 0; k <= graphemes.size(); ++k) {
        if (fits(NoticeDescriptionLayouter::summaryBody(graphemes, k) + more, width)) best = k;
      }
      EXPECT_EQ(shown.body, NoticeDescriptionLayouter::summaryBody(graphemes, best));
      EXPECT_TRUE(shown.body.endsWith("... "));
      // Takes off the four characters of "... " and looks at what stands before them. "word." has
      // to become "word... " and not "word.... ".
      EXPECT_FALSE(shown.body.chopped(4).endsWith(' ') || shown.body.chopped(4).endsWith('.'));
    }
  }
  const auto whole = NoticeDescriptionLayouter::layout("Short.", false, font, 200, more, "Collapse");
  EXPECT_EQ(whole.kind, app::NoticeDescriptionLayout::Kind::whole);
  const auto expanded = NoticeDescriptionLayouter::layout(texts[0], true, font, 200, more, "Collapse");
  // The expanded text is left whole and gains one blank, which parts it from the label.
  EXPECT_EQ(expanded.body, texts[0] + ' ');
  EXPECT_EQ(expanded.label, "Collapse");
}

TEST_F(EventNoticeViews, PageScrollsToTheFocusCardOnce) {
  std::vector<pb::Campaign::Info> many;
  // Thirty cards are far taller than the 400 px page, so there is room to scroll to the twentieth
  // and beyond.
  for (int i = 0; i < 30; ++i) many.push_back(notice("n" + std::to_string(i)));
  show(many);
  auto* page = place(new app::CommonEventNoticeWidget(QString("n20")));
  page->resize(360, 400);
  loop.drain();
  // Grabbing forces layout and painting, without which the cards may not have their final
  // positions yet.
  page->grab();  // a frame
  loop.drain();
  ASSERT_EQ(page->view(), app::CommonEventNoticeWidget::View::cards);
  ASSERT_NE(page->card("n20"), nullptr);
  ASSERT_TRUE(page->card("n20")->isVisible());
  ASSERT_TRUE(page->scrollArea()->viewport()->isVisible());
  ASSERT_TRUE(page->scrolledToFocus());
  QScrollBar* bar = page->scrollArea()->verticalScrollBar();
  // The card lands a tenth of the viewport's height below its top edge, 40 px for a viewport of
  // 400. The clamp in the next check covers a target that the scroll bar cannot reach.
  const int expected = page->card("n20")->y() - page->scrollArea()->viewport()->height() / 10;
  EXPECT_EQ(bar->value(), std::clamp(expected, bar->minimum(), bar->maximum()));
  // Rules out a pass where both the expected and the actual position are 0.
  EXPECT_GT(bar->value(), 0);
  // Once only: the user's own scrolling stays.
  bar->setValue(0);
  // A rebuild with the same focus id must not start the scroll again.
  page->rebuild();
  page->grab();
  loop.drain();
  EXPECT_EQ(bar->value(), 0);
  delete page;

  // An id without a card leaves the page at the top and does not count as having scrolled.
  auto* gone = place(new app::CommonEventNoticeWidget(QString("not-active")));
  gone->grab();
  loop.drain();
  EXPECT_FALSE(gone->scrolledToFocus());
  EXPECT_EQ(gone->scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(EventNoticeViews, CardTapsReadAndToggleAndKeysWork) {
  pb::Campaign::Info longOne = notice("long");
  // 300 letters without a blank take more than two lines at 360 px, so the description starts out
  // shortened.
  longOne.mutable_displayinfo(0)->set_description(std::string(300, 'x') + " end");
  show({longOne, notice("link", "activity", "", "https://w.example/l")});
  auto* page = place(new app::CommonEventNoticeWidget);
  app::NoticeCard* card = page->card("long");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->dot()->isVisible());
  EXPECT_TRUE(card->description()->isShortened());
  EXPECT_FALSE(card->detailsButton()->isVisible());
  card->setFocus();
  // Space works like a tap on the card: one press both reads the notice and expands it.
  QTest::keyClick(card, Qt::Key_Space);
  loop.drain();
  EXPECT_FALSE(controller->isUnread(longOne));
  EXPECT_TRUE(page->isExpanded("long"));
  // The card is asked for by id again, since a rebuild may have replaced the one held above.
  EXPECT_FALSE(page->card("long")->description()->isShortened());
  EXPECT_FALSE(page->card("long")->dot()->isVisible());
  app::NoticeCard* linked = page->card("link");
  ASSERT_TRUE(linked->detailsButton()->isVisible());
  // The press has to stay with the button. If it reached the card as well, the card would expand.
  QTest::keyClick(linked->detailsButton(), Qt::Key_Return);
  loop.drain();
  EXPECT_EQ(launcher.opened, QList<QByteArray>{"https://w.example/l"});
  EXPECT_FALSE(page->isExpanded("link")) << "the button does not toggle";

  // No pull gesture with a mouse: F5 and Ctrl+R fetch again.
  controller->setManager("m.example.com");
  show({longOne});
  int fetches = 0;
  // Counts the moments when loading turns on, so a fetch counts once however it ends.
  auto counting = controller->loading.listen([&](bool on) { fetches += on ? 1 : 0; });
  window->activateWindow();
  // Key shortcuts need an active window and a focused widget inside it.
  QApplication::setActiveWindow(window.get());
  page->card("long")->setFocus();
  QTest::keyClick(page->card("long"), Qt::Key_F5);
  QTest::keyClick(page->card("long"), Qt::Key_R, Qt::ControlModifier);
  loop.drain();
  // A second press that joined the first one's call would leave the count at 1.
  EXPECT_EQ(fetches, 2);
}

TEST_F(EventNoticeViews, HostRefreshesOnResumeOnlyWhenHomeIsReady) {
  controller->setManager("m.example.com");
  int fetches = 0;
  auto counting = controller->loading.listen([&](bool on) { fetches += on ? 1 : 0; });
  auto* host = place(new app::CommonEventNoticeHost(new QLabel("child")));
  struct Step {
    bool homeReady;
    bool blocked;
    Qt::ApplicationState state;
    int fetches;
  };
  // The first three steps each miss one condition: home not ready, application not active, version
  // blocked. The last meets them all. The count runs on over the steps, so the final 1 also means
  // that nothing was fetched late for an earlier one.
  const std::vector<Step> steps = {
      {false, false, Qt::ApplicationActive, 0},
      {true, false, Qt::ApplicationInactive, 0},
      {true, true, Qt::ApplicationActive, 0},
      {true, false, Qt::ApplicationActive, 1},
  };
  for (const Step& step : steps) {
    controller->homeReady.set(step.homeReady);
    orbelan::net::versionFlags().versionBlocked = step.blocked;
    // Sends the application's own signal by hand, since no real switch between windows happens in
    // a test. Both conditions are set before it, because they are what the host has to find when
    // the signal arrives.
    emit qApp->applicationStateChanged(step.state);
    loop.drain();
    EXPECT_EQ(fetches, step.fetches);
  }
  delete host;
}

TEST_F(EventNoticeViews, RailDotFollowsTheUnreadCount) {
  common::CommonHomeNavBarProps props;
  // The rail gets the address of the controller's value and not a number, so it can follow later
  // changes without being built again.
  props.unreadCount = &controller->unreadCountValue;
  auto* rail = place(new common::CommonHomeNavBar(props));
  auto* item = rail->item(common::HomeNavDestination::eventNotice);
  // The helper does not write the unread count itself, so a shown dot also means that the
  // controller worked it out anew from the list. Nothing is drained in between, so the dot has to
  // change within the call.
  show({notice("a")});
  EXPECT_TRUE(item->isDotShown());
  controller->markRead({"a"});
  EXPECT_FALSE(item->isDotShown());
}

}  // namespace
