// The network-space screen in a shown window on virtual time: identifiers, titles,
// cards per state, the row area, taps and keys, the browser hand-over and the
// resume rule.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/modules/network_space/common_network_space_widget.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace {

namespace pb = manager::v25::client;
using app::CommonNetworkSpaceWidget;
using Cat = app::NetworkSpaceCategory;

// Drives CommonNetworkSpaceWidget by setting its controller's observable values, emitting UI
// actions or sending mouse, key and application-state events, then reads the result from child
// widgets found by object name, the toast, the log and the launcher. The fixture puts a recording
// launcher in place of the browser and a token in storage before a test opens the screen. No
// manager runs here, so a load fails and leaves a log line, and counting those lines counts the
// loads. Changed state rebuilds cards through the virtual loop, which is why name lookups drain it
// first.
class RecordingLauncher : public app::UrlLauncher {
 public:
  bool open(const QUrl& url) override {
    opened << url.toEncoded();
    return answer;
  }
  QList<QByteArray> opened;
  bool answer = true;
};

// An empty name is replaced by one made from the id, so space("e1") is named "Space e1"; a test
// that needs a certain name has to pass it.
pb::Space::Summary space(std::string id, std::string type = "team", std::string name = "") {
  pb::Space::Summary s;
  s.set_spaceid(id);
  s.set_type(type);
  s.set_spacename(name.empty() ? "Space " + id : name);
  return s;
}

std::vector<pb::Space::Summary> spaces(int count) {
  std::vector<pb::Space::Summary> list;
  for (int i = 0; i < count; ++i) list.push_back(space("e" + std::to_string(i)));
  return list;
}

class NetworkSpaceScreen : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    AppWindowFixture::SetUp();
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    app::setUrlLauncher(&launcher);
    logs = std::make_unique<testsupport::AppLogCapture>(loop);
    // Set before open(): the body of an expanded card is shown only while a token is stored, as
    // CardsPerState checks by clearing it.
    app::UserLoginStorage::setAccessToken("token");
  }
  void TearDown() override {
    // The screen goes while the launcher, the log capture and the navigator page that is its
    // parent still exist. Deleting the null pointer of a test that never called open() does
    // nothing.
    delete screen;
    app::setUrlLauncher(nullptr);
    app::UserLoginStorage::setAccessToken(QString());
    AppWindowFixture::TearDown();
  }
  CommonNetworkSpaceWidget& open() {
    screen = new CommonNetworkSpaceWidget(navigator->currentPage());
    screen->resize(360, 600);
    screen->show();
    // Runs the work the screen queues on being built, its first load included, so that a test
    // starts from a settled state.
    loop.drain();
    return *screen;
  }
  // Needs open() first, since screen is null until then.
  app::CommonNetworkSpaceController& c() { return *screen->controller(); }
  // Rebuilt cards go at the next turn of the loop.
  QWidget* find(const QString& name) {
    loop.drain();
    return screen->findChild<QWidget*>(name);
  }
  QString toastText() const {
    auto* toast = appui::currentFeedbackToast();
    return toast ? toast->label()->text() : QString();
  }
  int loads() const {
    int count = 0;
    // rfind with position 0 matches only at the start of the message, so the comparison adds 1 for
    // a line with this prefix and 0 for others.
    for (const auto& line : logs->lines()) count += line.message.rfind("Network space load failed type=", 0) == 0;
    return count;
  }

  RecordingLauncher launcher;
  std::unique_ptr<testsupport::AppLogCapture> logs;
  CommonNetworkSpaceWidget* screen = nullptr;
};

TEST(NetworkSpaceNames, SegmentsAndTitles) {
  const std::vector<std::pair<QString, QString>> segments = {
      {"abc_DEF-9", "abc_DEF-9"}, {" a b/c ", "a-b-c"}, {"空间", "--"}, {"   ", "unknown"}, {"", "unknown"},
      {"x.y:z", "x-y-z"},
  };
  // Blanks at the ends are cut and each other character outside letters, digits, "_" and "-"
  // becomes one dash: " a b/c " gives "a-b-c", and the two Chinese characters give two dashes, one
  // per character and not per UTF-8 byte. When nothing is left the segment is "unknown".
  for (const auto& [id, segment] : segments) EXPECT_EQ(CommonNetworkSpaceWidget::semanticSegment(id), segment) << id.toStdString();
  EXPECT_EQ(app::resolveNetworkSpaceItemTitle(Cat::system, "  ", "System"), "System");
  EXPECT_EQ(app::resolveNetworkSpaceItemTitle(Cat::system, "Lab", "System"), "Lab");
  // The fallback title belongs to the system category alone; a blank name of another category
  // comes back untouched, not even trimmed.
  EXPECT_EQ(app::resolveNetworkSpaceItemTitle(Cat::mine, " ", "System"), " ");
}

TEST_F(NetworkSpaceScreen, CardsPerState) {
  open();
  // Before any load: no system card, mine enabled, the others disabled, counts 0.
  EXPECT_EQ(screen->categoryHeader(Cat::system), nullptr);
  EXPECT_TRUE(screen->categoryHeader(Cat::mine)->isEnabled());
  EXPECT_FALSE(screen->categoryHeader(Cat::enterprise)->isEnabled());
  EXPECT_EQ(find("network-space.category.enterprise.arrow"), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(find("network-space.category.other-personal.count"))->text(), "0");

  // One system space is enough to make the system card appear, even with an empty id.
  c().systemSpaces.assign({space("", "system", "")});
  c().expandedCategory.set(Cat::mine);
  ASSERT_NE(screen->categoryHeader(Cat::system), nullptr);
  EXPECT_EQ(find("network-space.category.system.count"), nullptr);
  EXPECT_NE(find("network-space.category.system.arrow"), nullptr);
  EXPECT_NE(find("network-space.create.entry"), nullptr);
  app::UserLoginStorage::setAccessToken(QString());
  // Going through no category makes the next set a real change, so the card is built again and
  // sees the emptied token.
  c().expandedCategory.set(std::nullopt);
  c().expandedCategory.set(Cat::mine);
  EXPECT_EQ(find("network-space.create.entry"), nullptr) << "no body without a token";

  // Disabled cards ignore taps, also by keyboard.
  QTest::mouseClick(screen->categoryHeader(Cat::enterprise), Qt::LeftButton);
  EXPECT_EQ(c().expandedCategory.value(), Cat::mine);
  // Enter on mine collapses it, Space expands it again.
  screen->categoryHeader(Cat::mine)->setFocus();
  QTest::keyClick(screen->categoryHeader(Cat::mine), Qt::Key_Return);
  EXPECT_EQ(c().expandedCategory.value(), std::nullopt);
  // The header is asked for and focused again because the collapse may have rebuilt the cards, and
  // the earlier widget and its focus would be gone.
  screen->categoryHeader(Cat::mine)->setFocus();
  QTest::keyClick(screen->categoryHeader(Cat::mine), Qt::Key_Space);
  EXPECT_EQ(c().expandedCategory.value(), Cat::mine);
}

TEST_F(NetworkSpaceScreen, RowAreaAndRows) {
  open();
  struct Case {
    int count;
    int height;
  };
  // A row takes 56 px, so 1 row gives 56 and 5 give 280. Six would need 336 but the area stops at
  // 308, five and a half rows, and stays there for 7.
  for (const Case& k : {Case{1, 56}, Case{5, 280}, Case{6, 308}, Case{7, 308}}) {
    SCOPED_TRACE(k.count);
    c().enterpriseSpaces.assign(spaces(k.count));
    c().expandedCategory.set(Cat::enterprise);
    ASSERT_NE(screen->rowArea(), nullptr);
    EXPECT_EQ(screen->rowArea()->height(), k.height);
  }
  // The id is looked up by its segment, and the name holds markup that must appear as typed rather
  // than be rendered as bold text.
  c().enterpriseSpaces.assign({space(" a b/c ", "team", "<b>Lab</b>")});
  auto* row = find("network-space.item.a-b-c");
  ASSERT_NE(row, nullptr);
  auto* name = row->findChild<QLabel*>("network-space.item.name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_EQ(name->accessibleName(), "<b>Lab</b>");
  EXPECT_EQ(row->findChild<QLabel*>("network-space.item.stats")->text(), "Networks: 0   Members: 0");
}

TEST_F(NetworkSpaceScreen, TheHandOverAddressGoesToTheBrowser) {
  open();
  // Holds both "+" and "%2B", which mean different things in a query, so a decode and encode on
  // the way to the launcher would show as a changed byte.
  const QByteArray address = "https://m.example/service/yarv/manager/?ticket=a+b%2B&lang=en-US";
  c().emitUiAction(appbase::UiActionType::commonOpenExternalUrl, QString::fromLatin1(address));
  EXPECT_EQ(launcher.opened, QList<QByteArray>{address});
  EXPECT_EQ(toastText(), "");

  // A refusal tells the user, releases the guard and logs no address.
  launcher.answer = false;
  c().emitUiAction(appbase::UiActionType::commonOpenExternalUrl, QString::fromLatin1(address));
  EXPECT_EQ(toastText(), "Could not open. Please try again.");
  EXPECT_FALSE(c().reopenGuardArmed());
  EXPECT_TRUE(logs->contains("Open network space URL failed type="));
  EXPECT_EQ(logs->dump().find("ticket="), std::string::npos);
  // Not a text: nothing opens.
  launcher.opened.clear();
  // A number could be turned into the text "42"; the payload has to be text already for the
  // launcher to be called.
  c().emitUiAction(appbase::UiActionType::commonOpenExternalUrl, 42);
  EXPECT_TRUE(launcher.opened.isEmpty());
}

TEST_F(NetworkSpaceScreen, RefreshesOnResumeOnlyAsTheCurrentRoute) {
  open();
  loop.drain();
  const int first = loads();
  EXPECT_EQ(first, 1);  // the controller's own first load (no manager here)
  // The signal is emitted by hand, as no real focus change happens in the test; leaving the
  // foreground must not load.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(loads(), first);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(loads(), first + 1);
  // With another page on top the screen still exists and still gets the signal, but it is no
  // longer the current route and must stay quiet.
  auto covering = navigator->push("/next");
  loop.drain();
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(loads(), first + 1);
  navigator->pop();
  loop.drain();
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  // Only one load more than before the push: neither the pop itself nor the resume missed while
  // covered is made up for.
  EXPECT_EQ(loads(), first + 2);
}

}  // namespace
