// The window's read-only view for the headless driver: where a shown control is,
// what it says (never a hidden password), whether it takes clicks, and the same
// answers over its socket.
#include "runner/ui_inspect/ui_inspect_server.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {

using runner::UiInspectServer;

class UiInspect : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(300, 200);
    window->move(20, 30);
    auto* layout = new QVBoxLayout(window.get());
    label = named(new QLabel(QStringLiteral("Hello  there")), "demo.label");
    button = named(new QPushButton(QStringLiteral("Go")), "demo.button");
    secret = named(new QLineEdit(QStringLiteral("hunter2")), "demo.secret");
    secret->setEchoMode(QLineEdit::Password);
    hidden = named(new QLabel(QStringLiteral("Not shown")), "demo.hidden");
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(secret),
                       static_cast<QWidget*>(hidden)})
      layout->addWidget(w);
    hidden->hide();
    window->setObjectName(QStringLiteral("demo.window"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  template <typename W>
  static W* named(W* widget, const char* id) {
    widget->setObjectName(QString::fromLatin1(id));
    return widget;
  }

  std::unique_ptr<QWidget> window;
  QLabel* label = nullptr;
  QPushButton* button = nullptr;
  QLineEdit* secret = nullptr;
  QLabel* hidden = nullptr;
};

TEST_F(UiInspect, FindsShownControlsByIdentifierOrTextAndReadsThem) {
  const QPoint at = label->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(UiInspectServer::answer(QStringLiteral("find demo.label")),
            QStringLiteral("ok %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(label->width()).arg(label->height()));
  EXPECT_TRUE(UiInspectServer::answer(QStringLiteral("findtext Go")).startsWith(QStringLiteral("ok ")));

  struct Case {
    const char* request;
    const char* answer;
  };
  for (const Case& c : {
           Case{"find demo.hidden", "none"},          // hidden controls are not there for a user
           Case{"findtext Not shown", "none"},
           Case{"find demo.nothing", "none"},
           Case{"text demo.label", "ok Hello there"},  // white space as shown
           Case{"text demo.secret", "ok "},            // a password is never read out
           Case{"state demo.button", "ok enabled"},
           Case{"names demo.", "ok demo.window demo.label demo.button demo.secret"},
           Case{"click demo.button", "error unknown request"},  // it never acts itself
       }) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(UiInspectServer::answer(QString::fromLatin1(c.request)), QString::fromLatin1(c.answer));
  }
  const QString all = UiInspectServer::answer(QStringLiteral("texts"));
  EXPECT_TRUE(all.contains(QStringLiteral("Hello there")) && all.contains(QStringLiteral("Go"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("hunter2")) || all.contains(QStringLiteral("Not shown")));

  button->setEnabled(false);
  EXPECT_EQ(UiInspectServer::answer(QStringLiteral("state demo.button")), QStringLiteral("ok disabled"));
}

TEST_F(UiInspect, AnswersLineByLineOverItsSocketAndWritesAPicture) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ui.sock"));
  UiInspectServer server;
  QString error;
  ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();

  QLocalSocket client;
  client.connectToServer(path);
  ASSERT_TRUE(client.waitForConnected(5000));
  const QString picture = dir.filePath(QStringLiteral("shot.png"));
  client.write(QStringLiteral("text demo.label\nshot %1\nwhat\n").arg(picture).toUtf8());
  QStringList answers;
  for (int i = 0; i < 200 && answers.size() < 3; ++i) {
    QTest::qWait(10);
    while (client.canReadLine()) answers.append(QString::fromUtf8(client.readLine()).trimmed());
  }
  EXPECT_EQ(answers, (QStringList{QStringLiteral("ok Hello there"), QStringLiteral("ok"),
                                  QStringLiteral("error unknown request")}));
  const QImage shot(picture);
  EXPECT_EQ(shot.size(), window->size());  // offscreen: the main window itself
}

}  // namespace
