// Navigator over a QStackedWidget: results of push, replace, replace-all and
// modal routes, the current and previous route names; a picture of a modal; the
// keyboard's entry on the page on top, and the Tab stops it steps through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>

#include "app/kit/clock_animation.h"
#include "app/kit/focus_order.h"
#include "app/kit/navigator.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;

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


// A page with a title-bar button marked as window chrome, then two fields.
class FormPage final : public QWidget {
 public:
  explicit FormPage(const QString& name) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    auto* chrome = new QWidget;
    chrome->setProperty(kit::kWindowChromeProperty, true);
    auto* close = new QPushButton(QStringLiteral("x"), chrome);
    close->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(chrome);
    first = new QLineEdit;
    first->setObjectName(name + QStringLiteral(".first"));
    layout->addWidget(first);
    layout->addWidget(new QLineEdit);
  }
  QLineEdit* first = nullptr;
};

class TransitionTest : public ::testing::Test {
 protected:
  TransitionTest() : navigator(&host) {
    host.resize(384, 728);
    navigator.define("/a", [](const QVariant&) { return new FormPage("a"); }, kit::RouteTransition::crossFade);
    navigator.define("/b", [](const QVariant&) { return new FormPage("b"); }, kit::RouteTransition::crossFade);
    navigator.define("/instant", [](const QVariant&) { return new FormPage("instant"); });
    host.show();
  }
  QString focusedName() const {
    QWidget* focused = host.focusWidget();
    return focused != nullptr ? focused->objectName() : QString();
  }

  testsupport::VirtualLoop loop;
  QStackedWidget host;
  kit::Navigator navigator;
};

TEST_F(TransitionTest, CrossFadeRunsOver200msWhileTheNewPageHoldsTheKeyboardFromItsStart) {
  auto a = navigator.push("/a");
  loop.drain();
  // Nothing was shown before: the first page comes in at once.
  EXPECT_EQ(navigator.transition()->overlay(), nullptr);
  EXPECT_EQ(focusedName(), "a.first") << "the title-bar button is passed over";

  auto b = navigator.push("/b");
  loop.drain();
  const kit::PageTransition* fade = navigator.transition();
  ASSERT_NE(fade->overlay(), nullptr);
  EXPECT_TRUE(fade->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_DOUBLE_EQ(fade->fadingOpacity(), 1.0);
  EXPECT_EQ(fade->animation()->length(), 200ms);
  // The keyboard is in the new page from the fade's start: Enter pressed now never
  // reaches a title-bar button.
  EXPECT_EQ(focusedName(), "b.first");
  // The new page is in place underneath and takes a click and typing meanwhile.
  auto* page = static_cast<FormPage*>(navigator.currentPage());
  QWidget* under = host.childAt(page->first->mapTo(&host, page->first->rect().center()));
  EXPECT_EQ(under, page->first);
  loop.advance(100ms);
  EXPECT_GT(fade->fadingOpacity(), 0.0);
  EXPECT_LT(fade->fadingOpacity(), 0.5) << "ease-out: most of the old page is gone at half time";
  EXPECT_EQ(focusedName(), "b.first");
  loop.advance(99ms);
  EXPECT_TRUE(fade->isRunning());
  loop.advance(1ms);
  loop.drain();
  EXPECT_FALSE(fade->isRunning());
  EXPECT_EQ(fade->overlay(), nullptr);
  EXPECT_EQ(focusedName(), "b.first");

  // Popping back fades the same way; focus the user put inside the page is kept.
  EXPECT_TRUE(navigator.pop());
  loop.drain();
  ASSERT_NE(navigator.transition()->overlay(), nullptr);
  auto* below = static_cast<FormPage*>(navigator.currentPage());
  QWidget* second = below->findChildren<QLineEdit*>().last();
  second->setFocus();
  loop.advance(200ms);
  EXPECT_EQ(host.focusWidget(), second);
}

TEST_F(TransitionTest, InstantRoutesShowAtOnceAndANewNavigationEndsARunningFade) {
  auto a = navigator.push("/a");
  loop.drain();
  auto instant = navigator.push("/instant");
  EXPECT_EQ(navigator.transition()->overlay(), nullptr);
  EXPECT_EQ(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
  loop.drain();
  EXPECT_FALSE(navigator.transition()->isRunning());
  EXPECT_EQ(focusedName(), "instant.first");
  EXPECT_TRUE(navigator.pop());  // back the way it came: at once
  EXPECT_EQ(navigator.transition()->overlay(), nullptr);

  auto b = navigator.push("/b");
  loop.advance(50ms);
  QPointer<QWidget> first = navigator.transition()->overlay();
  ASSERT_FALSE(first.isNull());
  auto replaced = navigator.replace("/a");
  loop.drain();
  EXPECT_TRUE(first.isNull()) << "the earlier picture is gone";
  ASSERT_NE(navigator.transition()->overlay(), nullptr);
  loop.advance(200ms);
  EXPECT_EQ(focusedName(), "a.first");
  EXPECT_EQ(host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2) << "no picture is left behind";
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
  // Owns the records; the pages themselves belong to the navigator.
  std::map<QString, std::unique_ptr<EntryPage>> made;
  const auto define = [&](const QString& name, std::function<void(EntryPage&)> shape) {
    routes.define(name, [&made, name, shape](const QVariant&) {
      auto built = std::make_unique<EntryPage>();
      shape(*built);
      QWidget* page = built->page;
      made[name] = std::move(built);
      return page;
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

// A tappable row with its own close button: both take Tab, one inside the other.
// A scroll area is no stop (Qt gives it strong focus); the controls in it are.
TEST(TabStops, AScrollAreaIsNoStopButItsControlsAre) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit;
  auto* frame = new QScrollArea;
  auto* content = new QWidget;
  auto* inside = new QLineEdit(content);
  (new QVBoxLayout(content))->addWidget(inside);
  frame->setWidget(content);
  layout->addWidget(before);
  layout->addWidget(frame);
  ASSERT_TRUE(frame->focusPolicy() & Qt::TabFocus) << "Qt's default, which the stops pass over";
  window.show();
  EXPECT_EQ(kit::tabStops(&window), (std::vector<QWidget*>{before, inside}));
}

TEST(TabStops, AStopInsideAnotherStepsOnInBothDirections) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* row = new QWidget;
  row->setFocusPolicy(Qt::StrongFocus);
  auto* close = new QPushButton("x", row);
  auto* after = new QPushButton("after");
  layout->addWidget(row);
  layout->addWidget(after);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const std::vector<QWidget*> stops = kit::tabStops(&window);
  ASSERT_EQ(stops, (std::vector<QWidget*>{row, close, after}));
  row->setFocus();
  const std::vector<std::pair<bool, QWidget*>> steps{{true, close}, {true, after}, {true, row}, {false, after},
                                                     {false, close}, {false, row}};
  for (const auto& [next, expected] : steps) {
    EXPECT_TRUE(kit::stepFocus(stops, next));
    EXPECT_EQ(QApplication::focusWidget(), expected) << (next ? "Tab" : "Shift+Tab");
  }
}

}  // namespace
