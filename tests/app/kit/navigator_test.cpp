// Navigator over a QStackedWidget: results of push, replace, replace-all and
// modal routes, the current and previous route names; a picture of a modal; the
// keyboard's entry on the page on top, and the Tab stops it steps through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <map>

#include "app/kit/focus_order.h"
#include "app/kit/navigator.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() : navigator(&host) {
    host.resize(384, 728);
    for (const char* name : {"/splash", "/login", "/home", "/config_manager"}) {
      navigator.define(name, [this, name](const QVariant& arguments) {
        built.push_back(QString(name) + " " + arguments.toString());
        return new QLabel(QString(name));
      });
    }
  }

  static QVariant resultOf(testsupport::VirtualLoop& loop, kit::Task<QVariant> task) {
    auto value = loop.run(std::move(task));
    return value ? *value : QVariant(QStringLiteral("<still waiting>"));
  }

  testsupport::VirtualLoop loop;
  QStackedWidget host;
  kit::Navigator navigator;
  QStringList built;
};

TEST_F(NavigatorTest, PushAndPopAnswerTheResultToThePusher) {
  auto splash = navigator.push("/splash");
  auto login = navigator.push("/login", QStringLiteral("from splash"));
  EXPECT_EQ(navigator.currentRoute(), "/login");
  EXPECT_EQ(navigator.previousRoute(), "/splash");
  EXPECT_EQ(built, (QStringList{"/splash ", "/login from splash"}));
  EXPECT_EQ(host.count(), 2);
  EXPECT_EQ(static_cast<QLabel*>(host.currentWidget())->text(), "/login");

  EXPECT_TRUE(navigator.pop(42));
  EXPECT_EQ(resultOf(loop, std::move(login)), QVariant(42));
  EXPECT_EQ(navigator.currentRoute(), "/splash");
  EXPECT_EQ(navigator.previousRoute(), "/login");
  EXPECT_EQ(host.count(), 1);
  // The last page stays.
  EXPECT_FALSE(navigator.pop());
  EXPECT_EQ(navigator.pageCount(), 1);

  // An unknown route changes nothing and answers null.
  EXPECT_EQ(resultOf(loop, navigator.push("/nowhere")), QVariant());
  EXPECT_EQ(navigator.currentRoute(), "/splash");
}

TEST_F(NavigatorTest, ReplaceAndReplaceAllAnswerNullToTheRemovedRoutes) {
  auto splash = navigator.push("/splash");
  auto login = navigator.replace("/login");
  EXPECT_EQ(resultOf(loop, std::move(splash)), QVariant());
  EXPECT_EQ(navigator.currentRoute(), "/login");
  EXPECT_EQ(navigator.previousRoute(), "/splash");
  EXPECT_EQ(navigator.pageCount(), 1);

  auto config = navigator.push("/config_manager");
  auto modal = navigator.showModal(new QLabel("dialog"));
  // Modals have no place among the page names.
  EXPECT_EQ(navigator.routeNames(), (QStringList{"/login", "/config_manager"}));
  auto home = navigator.replaceAll("/home");
  EXPECT_EQ(resultOf(loop, std::move(login)), QVariant());
  EXPECT_EQ(resultOf(loop, std::move(config)), QVariant());
  EXPECT_EQ(resultOf(loop, std::move(modal)), QVariant());
  EXPECT_FALSE(navigator.hasModal());
  EXPECT_EQ(navigator.currentRoute(), "/home");
  EXPECT_EQ(navigator.previousRoute(), "/config_manager");
  EXPECT_EQ(navigator.routeNames(), QStringList{"/home"});
  loop.drain();
  EXPECT_EQ(host.count(), 1);
  EXPECT_EQ(host.findChildren<QWidget*>("kit.modal.barrier").size(), 0);
}

TEST_F(NavigatorTest, ModalRoutesAnswerTheirResultAndPopBeforePages) {
  host.show();
  auto home = navigator.push("/home");
  auto login = navigator.push("/login");
  auto* content = new QLabel("确认退出登录？ Sign out of this account?");
  content->setStyleSheet("background: white; padding: 24px;");
  content->setFixedWidth(320);
  content->setWordWrap(true);
  auto confirm = navigator.showModal(content);
  EXPECT_TRUE(navigator.hasModal());
  EXPECT_EQ(navigator.currentRoute(), "/login");  // modals have no name

  QDir().mkpath("sheets");
  EXPECT_TRUE(host.grab().save("sheets/kit_navigator_modal.png"));

  // A tap outside a non-dismissible modal does nothing.
  QTest::mouseClick(host.findChild<QWidget*>("kit.modal.barrier"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(navigator.hasModal());

  EXPECT_TRUE(navigator.pop(true));
  EXPECT_EQ(resultOf(loop, std::move(confirm)), QVariant(true));
  EXPECT_EQ(navigator.currentRoute(), "/login");
  EXPECT_EQ(navigator.pageCount(), 2);

  // A dismissible one closes on a tap outside its content, answering null.
  auto sheet = navigator.showModal(new QLabel("sheet"), {.barrierDismissible = true});
  QTest::mouseClick(host.findChild<QWidget*>("kit.modal.barrier"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(resultOf(loop, std::move(sheet)), QVariant());
  EXPECT_FALSE(navigator.hasModal());
}

// Writes every notice as "kind route previous" in order.
class RecordingObserver final : public kit::RouteObserver {
 public:
  void didPush(const QString& route, const QString& previous) override { seen << "push " + route + " " + previous; }
  void didPop(const QString& route, const QString& previous) override { seen << "pop " + route + " " + previous; }
  void didRemove(const QString& route, const QString& previous) override {
    seen << "remove " + route + " " + previous;
  }
  void didReplace(const QString& route, const QString& old) override { seen << "replace " + route + " " + old; }
  QStringList seen;
};

TEST_F(NavigatorTest, ObserversHearEveryStackChangeAfterItHappened) {
  host.show();
  RecordingObserver observer;
  navigator.addObserver(&observer);
  navigator.addObserver(&observer);  // once only

  // What the stack looks like when the observer is told.
  QStringList currentWhenTold;
  struct Probe final : kit::RouteObserver {
    kit::Navigator* navigator;
    QStringList* current;
    void didPush(const QString&, const QString&) override { *current << navigator->currentRoute(); }
    void didReplace(const QString&, const QString&) override { *current << navigator->currentRoute(); }
  } probe;
  probe.navigator = &navigator;
  probe.current = &currentWhenTold;
  navigator.addObserver(&probe);

  auto splash = navigator.push("/splash");
  auto login = navigator.replace("/login");
  auto home = navigator.push("/home");
  auto modal = navigator.showModal(new QLabel("modal"));
  EXPECT_TRUE(navigator.pop());  // the modal
  EXPECT_TRUE(navigator.pop());  // "/home"
  auto nowhere = navigator.push("/nowhere");  // unknown: nothing happens
  auto config = navigator.push("/config_manager");
  auto sheet = navigator.showModal(new QLabel("sheet"));
  auto all = navigator.replaceAll("/home");

  EXPECT_EQ(observer.seen.join(" | ").toStdString(), (QStringList{
                               "push /splash ",
                               "replace /login /splash",
                               "push /home /login",
                               "push  /home",
                               "pop  /home",
                               "pop /home /login",
                               "push /config_manager /login",
                               "push  /config_manager",
                               // replaceAll: the push over the old top, then the removals.
                               "push /home /config_manager",
                               "remove  /home",
                               "remove /config_manager /home",
                               "remove /login /home",
                           }).join(" | ").toStdString());
  EXPECT_EQ(currentWhenTold, (QStringList{"/splash", "/login", "/home", "/home", "/config_manager",
                                          "/config_manager", "/home"}));

  // A removed observer hears nothing more.
  navigator.removeObserver(&observer);
  navigator.removeObserver(&probe);
  auto again = navigator.push("/login");
  EXPECT_EQ(observer.seen.size(), 12);
}

// A page as the shell builds them: a bar with a button first in the focus chain, then
// the body, whose step names the control the keyboard starts on.
struct EntryPage {
  QWidget* page = new QWidget;
  QPushButton* bar = new QPushButton("bar", page);
  QWidget* body = new QWidget(page);
  QLineEdit* first = new QLineEdit(body);
  QWidget* step = new QWidget(body);
  QLineEdit* named = new QLineEdit(step);
  EntryPage() {
    auto* column = new QVBoxLayout(page);
    column->addWidget(bar);
    column->addWidget(body);
    auto* inside = new QVBoxLayout(body);
    inside->addWidget(first);
    inside->addWidget(step);
    (new QVBoxLayout(step))->addWidget(named);
  }
};

TEST_F(NavigatorTest, TheNewTopPageTakesTheKeyboardAtItsEntry) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* pages = new QStackedWidget;
  layout->addWidget(pages);
  kit::Navigator routes(pages);
  std::map<QString, EntryPage*> made;
  const auto define = [&](const QString& name, std::function<void(EntryPage&)> shape) {
    routes.define(name, [&made, name, shape](const QVariant&) {
      auto* built = new EntryPage;
      shape(*built);
      made[name] = built;
      return built->page;
    });
  };
  // Named on the page: the body; named inside the body: the step's field.
  define("/named", [](EntryPage& p) {
    kit::setFocusEntry(p.page, p.body);
    kit::setFocusEntry(p.step, p.named);
  });
  // Nothing named: the first stop in focus order, which is the bar's button.
  define("/plain", [](EntryPage&) {});
  // A named entry that is hidden: the page's first stop instead.
  define("/hidden", [](EntryPage& p) {
    kit::setFocusEntry(p.page, p.named);
    p.step->hide();
  });
  window.resize(300, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto named = routes.push("/named");
  EXPECT_EQ(QApplication::focusWidget(), made["/named"]->named);
  auto plain = routes.push("/plain");
  EXPECT_EQ(QApplication::focusWidget(), made["/plain"]->bar);
  auto hidden = routes.replace("/hidden");
  EXPECT_EQ(QApplication::focusWidget(), made["/hidden"]->bar);
  // Back on the first page, its entry again.
  made["/named"]->first->setFocus();
  routes.pop();
  EXPECT_EQ(QApplication::focusWidget(), made["/named"]->named);

  // A modal keeps the keyboard: a page pushed under it takes none.
  auto modal = routes.showModal(new QLineEdit);
  QWidget* inModal = QApplication::focusWidget();
  ASSERT_NE(inModal, nullptr);
  EXPECT_FALSE(made["/named"]->page->isAncestorOf(inModal));
  auto under = routes.push("/plain");
  EXPECT_EQ(QApplication::focusWidget(), inModal);
}

TEST(TabStops, FollowTheFocusChainAndStepWrapsBothWays) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* a = new QLineEdit;
  auto* skipped = new QLabel("text");  // takes no focus
  auto* off = new QLineEdit;
  auto* b = new QPushButton("b");
  auto* proxied = new QWidget;
  auto* inner = new QLineEdit(proxied);
  proxied->setFocusProxy(inner);
  proxied->setFocusPolicy(Qt::StrongFocus);
  for (QWidget* w : std::initializer_list<QWidget*>{a, skipped, off, b, proxied}) layout->addWidget(w);
  off->setEnabled(false);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const std::vector<QWidget*> stops = kit::tabStops(&window);
  EXPECT_EQ(stops, (std::vector<QWidget*>{a, b, inner}));
  a->setFocus();
  EXPECT_TRUE(kit::stepFocus(stops, true));
  EXPECT_EQ(QApplication::focusWidget(), b);
  EXPECT_TRUE(kit::stepFocus(stops, true));
  EXPECT_EQ(QApplication::focusWidget(), inner);
  EXPECT_TRUE(kit::stepFocus(stops, true));
  EXPECT_EQ(QApplication::focusWidget(), a);
  EXPECT_TRUE(kit::stepFocus(stops, false));
  EXPECT_EQ(QApplication::focusWidget(), inner);
  EXPECT_FALSE(kit::stepFocus({}, true));
}

}  // namespace
