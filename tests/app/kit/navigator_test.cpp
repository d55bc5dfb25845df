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

}  // namespace
