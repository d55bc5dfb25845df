// Navigator over a QStackedWidget: results of push, replace, replace-all and
// modal routes, the current and previous route names; a picture of a modal.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>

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
  auto home = navigator.replaceAll("/home");
  EXPECT_EQ(resultOf(loop, std::move(login)), QVariant());
  EXPECT_EQ(resultOf(loop, std::move(config)), QVariant());
  EXPECT_EQ(resultOf(loop, std::move(modal)), QVariant());
  EXPECT_FALSE(navigator.hasModal());
  EXPECT_EQ(navigator.currentRoute(), "/home");
  EXPECT_EQ(navigator.previousRoute(), "/config_manager");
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

}  // namespace
