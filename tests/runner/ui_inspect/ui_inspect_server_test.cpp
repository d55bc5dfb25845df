// The window's read-only view for the headless driver: where a shown control is,
// what it says (never a hidden password), whether it takes clicks, and the same
// answers over its socket; pictures only as new files of its user, and nothing at
// its socket path replaced but a stale socket of its own.
#include "runner/ui_inspect/ui_inspect_server.h"

#include <gtest/gtest.h>

#include "app/component_kit/components/focus_ring/focus_ring.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/core/drawn_rows.h"

namespace {

using runner::UiInspectServer;

// Every test on this fixture starts from a shown 300 by 200 window with six controls in one
// column, one of them hidden. The raw pointers own nothing: the layout makes the window the parent
// of what is added to it, so the controls die with the unique_ptr. They must not be used after the
// window is reset.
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
    // The echo mode changes only what is drawn; the field still holds its text. That gives the
    // view something it could leak, so the empty answer to "text demo.secret" means something.
    secret->setEchoMode(QLineEdit::Password);
    // A dynamic property, set by name and not declared by the widget's class. The "property"
    // request answers with its value, while a built-in one such as "text" is refused, which keeps
    // that request from becoming a way round the password rule.
    button->setProperty("orbelanState", QStringLiteral("ready"));
    hidden = named(new QLabel(QStringLiteral("Not shown")), "demo.hidden");
    auto* box = named(new QCheckBox(QStringLiteral("Agree")), "demo.box");
    box->setChecked(true);
    // A name a screen reader says is never taken for an identifier.
    auto* kept = new QPushButton(QStringLiteral("Kept"));
    // Only the accessible name is set and the object name stays empty, so "find demo.kept" must
    // answer "none" and "names demo." must leave this button out.
    kept->setAccessibleName(QStringLiteral("demo.kept"));
    // The casts give the braced list one element type; pointers to different widget classes would
    // not deduce to a common one. The order here is also the order in which "names" is expected to
    // list the controls.
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(secret),
                       static_cast<QWidget*>(hidden), static_cast<QWidget*>(box), static_cast<QWidget*>(kept)})
      layout->addWidget(w);
    // An explicit hide before the window is shown lasts: showing a parent does not show a child
    // that was hidden by a call. Without it the label would appear along with the window.
    hidden->hide();
    window->setObjectName(QStringLiteral("demo.window"));
    window->show();
    // Positions on the screen mean little until the window is there, so the tests wait for it. A
    // fatal failure in SetUp also keeps the test body from running on a half-made fixture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Gives back the widget's own type rather than QWidget, so a control can be made, named and
  // stored in a typed member in one expression. The identifier is the object name, which is what
  // "find", "text" and the other requests look up.
  template <typename W>
  static W* named(W* widget, const char* id) {
    widget->setObjectName(QString::fromLatin1(id));
    return widget;
  }

  // The set holds the translation keys that "faults" reports when one turns up where a text
  // belongs. It is empty here because the tests on this fixture do not ask for faults. Declared
  // before the window, the server is destroyed after it.
  UiInspectServer inspect{QSet<QString>{}};
  std::unique_ptr<QWidget> window;
  QLabel* label = nullptr;
  QPushButton* button = nullptr;
  QLineEdit* secret = nullptr;
  QLabel* hidden = nullptr;
};

TEST_F(UiInspect, FindsShownControlsByIdentifierOrTextAndReadsThem) {
  // The expected place is taken from the live widget, as the window system and the style decide
  // where it ends up. The answer is "ok x y width height", with x and y on the screen and not
  // within the window.
  const QPoint at = label->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(inspect.answer(QStringLiteral("find demo.label")),
            QStringLiteral("ok %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(label->width()).arg(label->height()));
  EXPECT_TRUE(inspect.answer(QStringLiteral("findtext Go")).startsWith(QStringLiteral("ok ")));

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
           Case{"state demo.box", "ok enabled checked"},
           Case{"property orbelanState demo.button", "ok ready"},
           Case{"property orbelanOther demo.button", "none"},
           Case{"property text demo.secret", "error not a property of the program"},
           Case{"names demo.", "ok demo.window demo.label demo.button demo.secret demo.box"},
           Case{"find demo.kept", "none"},
           Case{"access demo.button", "ok button | Go | "},
           Case{"access demo.box", "ok check-box checked | Agree | "},
           Case{"click demo.button", "error unknown request"},  // it never acts itself
       }) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(inspect.answer(QString::fromLatin1(c.request)), QString::fromLatin1(c.answer));
  }
  // The whole-window listing is a second way for texts to get out, so the password and the hidden
  // label are checked against it too, not only against requests for a single control.
  const QString all = inspect.answer(QStringLiteral("texts"));
  EXPECT_TRUE(all.contains(QStringLiteral("Hello there")) && all.contains(QStringLiteral("Go"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("hunter2")) || all.contains(QStringLiteral("Not shown")));

  // The same server is asked again after the change: "ok enabled" from the table above has to
  // become "ok disabled", so a state kept from an earlier answer would fail here.
  button->setEnabled(false);
  EXPECT_EQ(inspect.answer(QStringLiteral("state demo.button")), QStringLiteral("ok disabled"));
}

// A view that draws two rows itself, the first with a tag inside, and notes which
// row a click lands on.
class RowView final : public QWidget, public tolm::DrawnRows {
 public:
  // The second row starts at 30 and is 24 high, so it ends at 54; a minimum of 60 leaves room for
  // both rows.
  RowView() { setMinimumHeight(60); }
  std::vector<tolm::DrawnNode> shownRows() const override {
    // Both rows share one identifier on purpose, to show which of them "find" picks. The
    // rectangles are in the view's own coordinates and follow its width, and the tag is a child
    // node of the first row. The double space in the first label must come out as one, as it does
    // for a real label.
    return {{"demo.row", QRect(0, 0, width(), 24), "First  row", {{"demo.row.tag", QRect(width() - 40, 4, 36, 16), "New", {}}}},
            {"demo.row", QRect(0, 30, width(), 24), "Second row", {}}};
  }
  QStringList clicked;

 protected:
  // The event's position and the row rectangles are both in the view's coordinates, so they
  // compare directly. Only the outer rows are tried: a click on the tag counts as one on the first
  // row, and one in the gap between 24 and 30 counts for none.
  void mouseReleaseEvent(QMouseEvent* event) override {
    for (const tolm::DrawnNode& row : shownRows())
      if (row.rect.contains(event->position().toPoint())) clicked.append(row.label);
  }
};

// The view is one widget to Qt, so its rows can be found only through the DrawnRows interface. The
// test takes them through the same requests as real controls, then clicks one at the place the
// answer gave, and last disables and hides the view to see that its rows follow it.
TEST_F(UiInspect, RowsAViewDrawsItselfAreListedFoundReadAndClickedLikeControls) {
  UiInspectServer inspect{QSet<QString>{}};
  auto* rows = named(new RowView, "demo.rows");
  window->layout()->addWidget(rows);
  rows->show();
  // Lays the window out at once. The view was added after the window was shown, and without this
  // its size and place could still be the old ones when the expected answers are worked out below.
  window->layout()->activate();
  // The second row ends at 54, so a lower view would cut it and the expected rectangles and the
  // click would no longer hold.
  ASSERT_GT(rows->height(), 54);
  // The top left corners of the second row and of the tag, moved to the screen by the same offsets
  // that shownRows uses. Change the rectangles there and these must change with them.
  const QPoint at = rows->mapToGlobal(QPoint(0, 30));
  const QPoint tag = rows->mapToGlobal(QPoint(rows->width() - 40, 4));
  struct Case {
    const char* request;
    QString answer;
  };
  for (const Case& c : {
           Case{"names demo.row", "ok demo.rows demo.row demo.row.tag demo.row"},
           // The last of two rows of one identifier, as with widgets.
           Case{"find demo.row", QStringLiteral("ok %1 %2 %3 24").arg(at.x()).arg(at.y()).arg(rows->width())},
           Case{"find demo.row.tag", QStringLiteral("ok %1 %2 36 16").arg(tag.x()).arg(tag.y())},
           Case{"findtext New", QStringLiteral("ok %1 %2 36 16").arg(tag.x()).arg(tag.y())},
           Case{"text demo.row", "ok Second row"},
           Case{"state demo.row", "ok enabled"},
       }) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(inspect.answer(QString::fromLatin1(c.request)), c.answer);
  }
  EXPECT_TRUE(inspect.answer(QStringLiteral("texts")).contains(QStringLiteral("First row | New | Second row")));

  // The driver clicks a found row at its centre.
  const QStringList found = inspect.answer(QStringLiteral("find demo.row")).split(QLatin1Char(' '));
  // The answer splits into "ok", x, y, width and height. The check is fatal because "none" would
  // give a single part and the indexes below would run past the end.
  ASSERT_EQ(found.size(), 5);
  // For the second row the height of 24 gives 12, so the click lands at 30 + 12 = 42 in the view,
  // well inside that row and clear of the first, which ends at 24.
  const QPoint centre(found[1].toInt() + found[3].toInt() / 2, found[2].toInt() + found[4].toInt() / 2);
  // The answer is in screen coordinates but mouseClick wants the widget's own, so the point is
  // mapped back first.
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->mapFromGlobal(centre));
  EXPECT_EQ(rows->clicked, QStringList{QStringLiteral("Second row")});

  rows->setEnabled(false);
  EXPECT_EQ(inspect.answer(QStringLiteral("state demo.row")), QStringLiteral("ok disabled"));
  rows->hide();  // rows of a hidden view are not there for a user
  EXPECT_EQ(inspect.answer(QStringLiteral("find demo.row")), QStringLiteral("none"));
  // A list with nothing in it is still an answer, "ok " with an empty rest, unlike "find", which
  // says "none".
  EXPECT_EQ(inspect.answer(QStringLiteral("names demo.row")), QStringLiteral("ok "));
}

TEST_F(UiInspect, AnswersLineByLineOverItsSocketAndWritesAPicture) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ui.sock"));
  UiInspectServer server{QSet<QString>{}};
  QString error;
  ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();

  QLocalSocket client;
  client.connectToServer(path);
  ASSERT_TRUE(client.waitForConnected(5000));
  const QString picture = dir.filePath(QStringLiteral("shot.png"));
  // Three requests go out in one write, so the server has to split what arrives at the newlines
  // instead of taking one read for one request. The last is unknown and must be answered without
  // costing the two before it their answers.
  client.write(QStringLiteral("text demo.label\nshot %1\nwhat\n").arg(picture).toUtf8());
  QStringList answers;
  // Client and server share this thread, so neither gets on unless the event loop runs; qWait runs
  // it. The loop gives up after 200 turns of 10 ms, about two seconds, and the comparison below
  // then shows which answers are missing.
  for (int i = 0; i < 200 && answers.size() < 3; ++i) {
    QTest::qWait(10);
    while (client.canReadLine()) answers.append(QString::fromUtf8(client.readLine()).trimmed());
  }
  // Compared as a list, not a set: a client can match answers to requests only by their order.
  EXPECT_EQ(answers, (QStringList{QStringLiteral("ok Hello there"), QStringLiteral("ok"),
                                  QStringLiteral("error unknown request")}));
  const QImage shot(picture);
  EXPECT_EQ(shot.size(), window->size());  // offscreen: the main window itself
}

// What a user would see as broken, each once, on a window of controls that are fine
// except for one fault each; a dialog's layer over the page is no overlap.
TEST(UiInspectFaults, NamesRawKeysCutAndOverlappingControlsAndNothingElse) {
  // The controls in the column carry the key faults and those placed by hand the cuts and
  // overlaps. Beside them stand things that look like faults and are not, so the test fails on a
  // false report as well as on a missed one.
  QWidget window;
  window.setObjectName(QStringLiteral("w"));
  window.resize(300, 240);
  auto* column = new QVBoxLayout(&window);
  auto* fine = new QLabel(QStringLiteral("Sign in"));
  fine->setObjectName(QStringLiteral("w.fine"));
  // A readable tooltip on a readable label: having a tooltip must not count as a fault, only a key
  // shown in it.
  fine->setToolTip(QStringLiteral("Signs you in"));
  auto* raw = new QLabel(QStringLiteral("loginTitle"));
  raw->setObjectName(QStringLiteral("w.raw"));
  auto* tipped = new QPushButton(QStringLiteral("Go"));
  tipped->setObjectName(QStringLiteral("w.tipped"));
  tipped->setToolTip(QStringLiteral("goTip"));
  auto* described = new QLineEdit;
  described->setObjectName(QStringLiteral("w.described"));
  // The placeholder and the name are proper texts and only the description is a key, so the report
  // for this field can come from nowhere but the description.
  described->setPlaceholderText(QStringLiteral("E-mail"));
  described->setAccessibleName(QStringLiteral("E-mail"));
  described->setAccessibleDescription(QStringLiteral("emailHint"));
  for (QWidget* w : {static_cast<QWidget*>(fine), static_cast<QWidget*>(raw), static_cast<QWidget*>(tipped),
                     static_cast<QWidget*>(described)})
    column->addWidget(w);
  // The stretch takes the spare height and keeps the column's controls at the top, so they stay
  // clear of those placed by hand from y = 200 down.
  column->addStretch();
  // Placed by hand: one hangs over the right edge, one lies on another.
  auto* hanging = new QPushButton(QStringLiteral("Next"), &window);
  hanging->setObjectName(QStringLiteral("w.hanging"));
  // 260 + 80 = 340, which is 40 past the window's width of 300.
  hanging->setGeometry(260, 200, 80, 30);
  auto* badge = new QLabel(QStringLiteral("New"), &window);
  badge->setObjectName(QStringLiteral("w.badge"));
  badge->setGeometry(10, 200, 60, 30);
  auto* under = new QPushButton(QStringLiteral("Old"), &window);
  under->setObjectName(QStringLiteral("w.under"));
  // The badge covers x from 10 to 70 and y from 200 to 230, this button x from 40 to 100 and y
  // from 205 to 225. They share a patch of 30 by 20, and both are direct children of the window.
  under->setGeometry(40, 205, 60, 20);
  // A toast over a control, and a dialog's layer over the whole window: both lie over
  // the page's controls on purpose.
  auto* toast = new QLabel(QStringLiteral("Saved"), &window);
  toast->setObjectName(QStringLiteral("demo.success.toast"));
  // Covers parts of both the badge and the button, yet no overlap with it is expected. Its
  // identifier ends in "toast", like that of the sliding one below.
  toast->setGeometry(30, 200, 80, 24);
  // A toast half slid out past the bottom edge, its message inside it: its motion,
  // not a cut; a message wider than its own toast is cut.
  auto* sliding = new QWidget(&window);
  sliding->setObjectName(QStringLiteral("demo.session.toast"));
  // 225 + 30 = 255, so the lower 15 of it lie past the window's height of 240.
  sliding->setGeometry(150, 225, 100, 30);
  auto* message = new QLabel(QStringLiteral("Logged out"), sliding);
  message->setObjectName(QStringLiteral("demo.session.toast.message"));
  // Fits its toast, ending at 45 of 100 across and 25 of 30 down. In the window it ends at 225 +
  // 25 = 250, below the edge at 240, so measuring it against the window alone would wrongly call
  // it cut.
  message->setGeometry(5, 5, 40, 20);
  auto* spilling = new QLabel(QStringLiteral("Logged out on another device"), sliding);
  spilling->setObjectName(QStringLiteral("demo.session.detail"));
  // 50 + 90 = 140 in a toast 100 wide: this cut would remain wherever the toast slid to.
  spilling->setGeometry(50, 5, 90, 20);
  // Made last, so it lies above its siblings. Its button spreads over the column's controls but
  // belongs to the layer and not to the page, so it must not be reported as overlapping them.
  auto* layer = new QWidget(&window);
  layer->setGeometry(window.rect());
  auto* dialogButton = new QPushButton(QStringLiteral("Close"), layer);
  dialogButton->setObjectName(QStringLiteral("w.layer.close"));
  dialogButton->setGeometry(0, 0, 300, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  UiInspectServer inspect{QSet<QString>{QStringLiteral("loginTitle"), QStringLiteral("goTip"),
                                        QStringLiteral("emailHint")}};
  // Dropping three characters takes off the leading "ok ", and " ; " parts one fault from the
  // next. The comparison is by set, so the order of the faults is left open.
  const QStringList found = inspect.answer(QStringLiteral("faults")).mid(3).split(QStringLiteral(" ; "));
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()),
            (QSet<QString>{QStringLiteral("key w.raw loginTitle"), QStringLiteral("key w.tipped goTip"),
                           QStringLiteral("key w.described emailHint"), QStringLiteral("cut w.hanging"),
                           QStringLiteral("cut demo.session.detail"), QStringLiteral("overlap w.badge w.under")}))
      << found.join(QLatin1Char('\n')).toStdString();

  // Takes away the controls at fault and the dialog's layer. The button under the badge stays,
  // since it is fine once the badge is gone, and so do both toasts, which must still raise nothing
  // with the layer no longer over them.
  for (QWidget* w : {static_cast<QWidget*>(raw), static_cast<QWidget*>(hanging), static_cast<QWidget*>(badge),
                     static_cast<QWidget*>(layer), static_cast<QWidget*>(spilling)})
    w->hide();
  tipped->setToolTip({});
  described->setAccessibleDescription({});
  // With nothing to report the answer is a bare "ok", with no space after it.
  EXPECT_EQ(inspect.answer(QStringLiteral("faults")), QStringLiteral("ok"));
}

// What a screen reader hears in the accessibility tree: each shown control a user
// reaches needs a role it names and a name that is a text, not an identifier or a key.
TEST(UiInspectFaults, ControlsAUserReachesHaveARoleAndANameAScreenReaderSays) {
  QWidget window;
  window.setObjectName(QStringLiteral("w"));
  window.resize(320, 400);
  auto* column = new QVBoxLayout(&window);
  // Returns a plain QWidget pointer whatever was passed in, so what is chained onto it can use
  // only what every widget has, such as the accessible name and the focus policy.
  const auto add = [&](QWidget* w, const char* id) {
    w->setObjectName(QString::fromLatin1(id));
    column->addWidget(w);
    return w;
  };
  add(new QPushButton(QStringLiteral("Go")), "w.go");
  // A label takes no focus by default, so it is not held to the rule for controls a user reaches
  // and should not appear among the faults.
  add(new QLabel(QStringLiteral("Just a text")), "w.text");
  add(new QWidget, "w.frame");  // takes no focus: nothing to say
  add(new QLineEdit, "w.email")->setAccessibleName(QStringLiteral("E-mail"));
  // A plain widget that says what it is through the kit's helpers. It is the counterpart of
  // "w.bare" below: both take the focus, but this one has a role, a checked state and a name.
  auto* agree = add(new QWidget, "w.agree");
  tolm::setAccessibleKind(agree, tolm::AccessibleKind::checkBox);
  tolm::setAccessibleChecked(agree, true);
  agree->setFocusPolicy(Qt::StrongFocus);
  agree->setAccessibleName(QStringLiteral("I agree"));
  // The faults: a focusable plain widget, an icon button without a name, one named by
  // an identifier, one by a translation key, and a field named by nothing.
  add(new QWidget, "w.bare")->setFocusPolicy(Qt::StrongFocus);
  // The button has neither a text nor an accessible name. The one named "Go" above shows that a
  // button's own text is enough.
  add(new QPushButton, "w.close");
  add(new QPushButton, "w.send")->setAccessibleName(QStringLiteral("login.code.get.button"));
  add(new QPushButton, "w.keyed")->setAccessibleName(QStringLiteral("sendCode"));
  add(new QLineEdit, "w.code");
  // Has the same faults as "w.bare", but a user cannot reach what is not shown, so it must stay
  // out of the report, and "access" answers "none" for it.
  auto* hidden = add(new QWidget, "w.hidden");
  hidden->setFocusPolicy(Qt::StrongFocus);
  hidden->hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Only "sendCode" is a known key. The name given to "w.send" is not in the set, so it has to be
  // caught as an identifier, "idname", and not as a "key".
  UiInspectServer inspect{QSet<QString>{QStringLiteral("sendCode")}};
  const QStringList found = inspect.answer(QStringLiteral("faults")).mid(3).split(QStringLiteral(" ; "));
  // "w.bare" comes up twice because a missing role and a missing name are separate faults; each
  // other faulty control has one.
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()),
            (QSet<QString>{QStringLiteral("role w.bare"), QStringLiteral("unnamed w.bare"),
                           QStringLiteral("unnamed w.close"), QStringLiteral("idname w.send login.code.get.button"),
                           QStringLiteral("key w.keyed sendCode"), QStringLiteral("unnamed w.code")}))
      << found.join(QLatin1Char('\n')).toStdString();
  // The set above would swallow a repeated fault, so the length of the list is checked as well.
  EXPECT_EQ(found.size(), 6) << "each fault once";
  // The three parts are the role with its states, the name and the description. An empty
  // description leaves its separator standing, so the answer ends in "| ".
  EXPECT_EQ(inspect.answer(QStringLiteral("access w.agree")), QStringLiteral("ok check-box checked | I agree | "));
  EXPECT_EQ(inspect.answer(QStringLiteral("access w.email")), QStringLiteral("ok text-field | E-mail | "));
  EXPECT_EQ(inspect.answer(QStringLiteral("access w.hidden")), QStringLiteral("none"));
}

// The ring is the kit's: shown for keyboard focus, not for a click's.
TEST(UiInspectFaults, SaysWhetherTheFocusedControlShowsAFocusRing) {
  QWidget window;
  window.resize(200, 120);
  auto* column = new QVBoxLayout(&window);
  auto* ringed = new QPushButton(QStringLiteral("Ringed"));
  ringed->setObjectName(QStringLiteral("w.ringed"));
  // The first widget is the one whose focus counts, the second the one the ring goes round. Here
  // they are the same; for "w.faced" below they differ.
  new tolm::FocusRing(ringed, ringed, 4);
  auto* bare = new QPushButton(QStringLiteral("Bare"));
  bare->setObjectName(QStringLiteral("w.bare"));
  auto* outlined = new QPushButton(QStringLiteral("Outlined"));
  outlined->setObjectName(QStringLiteral("w.outlined"));
  // This button has no FocusRing; the property alone has to make the answer "ring".
  outlined->setProperty("orbelanFocusRing", true);
  // A tall control whose ring goes round the round face inside it, as the connect button's does.
  auto* faced = new QWidget;
  faced->setObjectName(QStringLiteral("w.faced"));
  faced->setFocusPolicy(Qt::StrongFocus);
  faced->setFixedSize(120, 60);
  auto* face = new QWidget(faced);
  face->setGeometry(40, 10, 40, 40);
  new tolm::FocusRing(faced, face, 20);
  column->addWidget(ringed);
  column->addWidget(bare);
  column->addWidget(outlined);
  column->addWidget(faced);
  window.resize(200, 200);
  window.show();
  window.activateWindow();
  // Focus works only in the active window: until then setFocus merely marks the widget that will
  // get it, and the focus answers would be about something else.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  UiInspectServer inspect{QSet<QString>{}};

  struct Case {
    QWidget* target;
    Qt::FocusReason reason;
    const char* answer;
  };
  // The order matters. Setting the focus on a control that already has it sends no new focus
  // event, so the new reason would be lost; "bare" therefore stands between the two cases of
  // "ringed" and again between the two of "faced".
  for (const Case& c : {Case{bare, Qt::TabFocusReason, "ok w.bare no-ring"},
                        Case{ringed, Qt::TabFocusReason, "ok w.ringed ring"},
                        Case{bare, Qt::MouseFocusReason, "ok w.bare no-ring"},
                        Case{ringed, Qt::MouseFocusReason, "ok w.ringed no-ring"},
                        Case{outlined, Qt::TabFocusReason, "ok w.outlined ring"},
                        Case{faced, Qt::MouseFocusReason, "ok w.faced no-ring"},
                        Case{bare, Qt::TabFocusReason, "ok w.bare no-ring"},
                        Case{faced, Qt::TabFocusReason, "ok w.faced ring"}}) {
    SCOPED_TRACE(c.answer);
    c.target->setFocus(c.reason);
    // Lets the pending events, repainting among them, run before the question is put.
    QCoreApplication::processEvents();
    EXPECT_EQ(inspect.answer(QStringLiteral("focus")), QString::fromLatin1(c.answer));
  }
}

// A button that paints its own outline while it has the focus, as some controls do
// instead of the kit's ring, or a blue face and no outline at all.
class PaintedButton final : public QAbstractButton {
 public:
  explicit PaintedButton(bool outline) : outline_(outline) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(46, 40);
  }

 protected:
  // With the outline asked for, the face is white and a blue line appears only with the focus.
  // Otherwise the face is the same blue at all times, so focus changes nothing on it and its
  // colour must not be taken for a ring.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    if (!outline_) {
      painter.setBrush(QColor(0x16, 0x77, 0xFF));
      painter.setPen(Qt::NoPen);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    } else if (hasFocus()) {
      painter.setPen(QPen(QColor(0x16, 0x77, 0xFF), 2));
      // The rectangle is drawn in by 3 and the pen is 2 wide, centred on it, so the line covers
      // from 2 to 4 inside the edge. None of it is clipped, and a white margin stays around it.
      painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
    }
  }

 private:
  bool outline_;
};

TEST(UiInspectFaults, ARingDrawnIsARingWhoeverDrawsIt) {
  QWidget window;
  // Sets the page to the white that PaintedButton fills itself with, so the outline is what stands
  // out on the first button, whatever colours the platform's style has.
  window.setStyleSheet(QStringLiteral("background: white"));
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  auto* painted = new PaintedButton(true);
  painted->setObjectName(QStringLiteral("w.painted"));
  // A one-word identifier, as the title bar's buttons have.
  auto* faced = new PaintedButton(false);
  faced->setObjectName(QStringLiteral("faced"));
  // A field that takes the keys, small and aside, and the cells its ring goes round.
  auto* cells = new QWidget;
  cells->setFixedSize(160, 40);
  auto* field = new QLineEdit(cells);
  field->setObjectName(QStringLiteral("w.field"));
  // The field is 2 by 2 in the corner while the box starts at x = 20, so the ring lies wholly away
  // from the widget that has the focus. Looking only at or close round the field would miss it.
  field->setGeometry(0, 0, 2, 2);
  auto* box = new QWidget(cells);
  box->setGeometry(20, 5, 120, 30);
  new tolm::FocusRing(field, box, 4);
  column->addWidget(painted);
  column->addWidget(faced);
  column->addWidget(cells);
  window.resize(220, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  UiInspectServer inspect{QSet<QString>{}};

  struct Case {
    QWidget* target;
    const char* answer;
  };
  // The field has to come last: it keeps the focus after the loop, and the "focusbox" check below
  // relies on that.
  for (const Case& c : {Case{painted, "ok w.painted ring"}, Case{faced, "ok faced no-ring"},
                        Case{field, "ok w.field ring"}}) {
    SCOPED_TRACE(c.answer);
    c.target->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspect.answer(QStringLiteral("focus")), QString::fromLatin1(c.answer));
  }
  // The box given is that of the widget with the focus, the tiny field, and not that of the cells
  // its ring goes round.
  EXPECT_EQ(inspect.answer(QStringLiteral("focusbox")), inspect.answer(QStringLiteral("find w.field")));
  field->clearFocus();
  EXPECT_EQ(inspect.answer(QStringLiteral("focusbox")), QStringLiteral("none"));
}

// A row of a menu that still grows lies partly below the menu's edge: a click there
// would land on what is under the menu, so its visible part is what counts.
TEST(UiInspectFaults, TheVisiblePartOfAControlEndsAtTheEdgeOfWhatHoldsIt) {
  QWidget window;
  window.resize(200, 160);
  auto* menu = new QWidget(&window);
  // The menu is 50 high. The first row runs from 30 to 70, so 20 of its 40 show; the second starts
  // at 60 and is wholly outside.
  menu->setGeometry(10, 10, 120, 50);
  auto* row = new QLabel(QStringLiteral("Row"), menu);
  row->setObjectName(QStringLiteral("w.row"));
  row->setGeometry(0, 30, 120, 40);
  auto* below = new QLabel(QStringLiteral("Below"), menu);
  below->setObjectName(QStringLiteral("w.below"));
  below->setGeometry(0, 60, 120, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  UiInspectServer inspect{QSet<QString>{}};
  const QPoint at = row->mapToGlobal(QPoint(0, 0));
  // "find" gives the full size of 40 whatever the menu cuts off; only "visible" takes the menu's
  // edge into account.
  EXPECT_EQ(inspect.answer(QStringLiteral("find w.row")), QStringLiteral("ok %1 %2 120 40").arg(at.x()).arg(at.y()));
  EXPECT_EQ(inspect.answer(QStringLiteral("visible w.row")), QStringLiteral("ok %1 %2 120 20").arg(at.x()).arg(at.y()));
  EXPECT_EQ(inspect.answer(QStringLiteral("visible w.below")), QStringLiteral("none"));
  // At 90 high the menu holds the first row whole, as it ends at 70. Only the lower edge moved, so
  // the position taken before still holds.
  menu->resize(120, 90);
  EXPECT_EQ(inspect.answer(QStringLiteral("visible w.row")), QStringLiteral("ok %1 %2 120 40").arg(at.x()).arg(at.y()));
}

// The pointer moves in the screen's own pixels; at QT_SCALE_FACTOR=2 (run so by its
// own CTest entry) each of Qt's points is two of them.
TEST(UiInspectScaled, AnswersInThePixelsThePointerMovesIn) {
  const double factor = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
  QWidget window;
  window.move(30, 40);
  auto* column = new QVBoxLayout(&window);
  auto* label = new QLabel(QStringLiteral("Here"));
  label->setObjectName(QStringLiteral("w.label"));
  column->addWidget(label);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Multiplying a global position by the factor gives pixels only on a screen that starts at the
  // origin, so any other arrangement stops the test here instead of failing it further down.
  ASSERT_EQ(window.screen()->geometry().topLeft(), QPoint(0, 0));
  UiInspectServer inspect{QSet<QString>{}};
  const QPoint at = label->mapToGlobal(QPoint(0, 0));
  // Each number is scaled and rounded by itself. At a factor of 2 a label at x = 39 is expected at
  // 78; without the variable the factor is 1 and the numbers stay as Qt gives them.
  const QString expected = QStringLiteral("ok %1 %2 %3 %4")
                               .arg(qRound(at.x() * factor))
                               .arg(qRound(at.y() * factor))
                               .arg(qRound(label->width() * factor))
                               .arg(qRound(label->height() * factor));
  EXPECT_EQ(inspect.answer(QStringLiteral("find w.label")), expected);
  EXPECT_EQ(inspect.answer(QStringLiteral("findtext Here")), expected);
}

// A file that cannot be opened gives a marker text and not an empty result, so a lost file cannot
// pass for an empty one in a comparison.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Returns nothing because a fatal gtest check needs a void function. Such a failure leaves only
// this helper, and the calling test goes on. The file is closed, and so written out, when it goes
// out of scope.
void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST_F(UiInspect, APictureIsOnlyEverANewFileInAFolderOfThisUser) {
  QTemporaryDir dir;
  const QString victim = dir.filePath(QStringLiteral("victim"));
  writeText(victim, "keep me");
  ASSERT_EQ(::symlink(victim.toUtf8().constData(), dir.filePath(QStringLiteral("link.png")).toUtf8().constData()), 0);
  // A check that follows links would say nothing exists here, and a plain create would then make
  // the target. The path must count as taken because of the link itself.
  ASSERT_EQ(::symlink(dir.filePath(QStringLiteral("made-through-link")).toUtf8().constData(),
                      dir.filePath(QStringLiteral("dangling.png")).toUtf8().constData()),
            0);
  writeText(dir.filePath(QStringLiteral("old.png")), "old picture");
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
  ASSERT_EQ(::symlink(dir.filePath(QStringLiteral("real")).toUtf8().constData(),
                      dir.filePath(QStringLiteral("linked-folder")).toUtf8().constData()),
            0);

  struct Case {
    const char* name;
    QString path;
    const char* answer;
  };
  // Each of these must be refused before anything is written. "Not a directory" is the system's
  // own error text, so that case also depends on its wording.
  for (const Case& c : {
           Case{"a link to a file", dir.filePath(QStringLiteral("link.png")), "error the file exists already"},
           Case{"a link to nothing", dir.filePath(QStringLiteral("dangling.png")), "error the file exists already"},
           Case{"an existing picture", dir.filePath(QStringLiteral("old.png")), "error the file exists already"},
           Case{"a linked folder", dir.filePath(QStringLiteral("linked-folder/new.png")),
                "error cannot open the folder: Not a directory"},
           Case{"a relative path", QStringLiteral("new.png"), "error not an absolute file path"},
           Case{"a folder only", dir.path() + QStringLiteral("/"), "error not an absolute file path"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspect.answer(QStringLiteral("shot ") + c.path), QString::fromLatin1(c.answer));
  }
  // The error texts alone do not show that nothing was touched, so the old contents, the target of
  // the dangling link and the linked folder are looked at as well.
  EXPECT_EQ(readAll(victim), "keep me");
  EXPECT_EQ(readAll(dir.filePath(QStringLiteral("old.png"))), "old picture");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("made-through-link"))));
  EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("real"))).isEmpty());

  // The same folder that was refused through its link is accepted under its own name, so it was
  // the link that counted and not the folder.
  const QString fresh = dir.filePath(QStringLiteral("real/new.png"));
  EXPECT_EQ(inspect.answer(QStringLiteral("shot ") + fresh), QStringLiteral("ok"));
  EXPECT_EQ(QImage(fresh).size(), window->size());
  EXPECT_EQ(QFileInfo(fresh).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);

  // Only root can give a folder away. The skip comes last so that the checks above have run for
  // every user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const QString foreign = dir.filePath(QStringLiteral("foreign"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("foreign")));
  ASSERT_EQ(::chown(foreign.toUtf8().constData(), 65534, 65534), 0);
  // Root could write into this folder all the same, so the refusal has to come from comparing the
  // owner and not from a failed write.
  EXPECT_EQ(inspect.answer(QStringLiteral("shot ") + foreign + QStringLiteral("/new.png")),
            QStringLiteral("error the folder does not belong to this user"));
  EXPECT_TRUE(QDir(foreign).isEmpty());
}

TEST_F(UiInspect, ListensOverNothingButAStaleSocketOfItsOwn) {
  QTemporaryDir dir;
  QString error;
  const QString file = dir.filePath(QStringLiteral("file"));
  writeText(file, "not a socket");
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_EQ(::symlink(file.toUtf8().constData(), link.toUtf8().constData()), 0);
  const QString live = dir.filePath(QStringLiteral("live.sock"));
  // Stays in scope to the end of the test, so there is a real listener on the path when the second
  // server tries it.
  UiInspectServer first{QSet<QString>{}};
  ASSERT_TRUE(first.listen(live, &error)) << error.toStdString();

  // The link points to a plain file and must be judged as it stands. Both the file's contents and
  // the link itself are checked afterwards, since a server that clears the path before binding
  // would destroy one of them.
  for (const QString& path : {file, link}) {
    SCOPED_TRACE(path.toStdString());
    UiInspectServer server{QSet<QString>{}};
    EXPECT_FALSE(server.listen(path, &error));
    EXPECT_EQ(error, QStringLiteral("the path exists and is not a socket of this user; it is left alone"));
  }
  EXPECT_EQ(readAll(file), "not a socket");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  UiInspectServer second{QSet<QString>{}};
  EXPECT_FALSE(second.listen(live, &error));
  EXPECT_EQ(error, QStringLiteral("another program listens on the path"));

  // A socket left by a run that ended: bound, then closed without removing it.
  const QString stale = dir.filePath(QStringLiteral("stale.sock"));
  // Made with plain system calls because binding creates the socket file and closing the
  // descriptor leaves it behind, just as a run that was killed would.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed first: strncpy copies at most one byte less than the field holds, so the last byte
  // stays zero and ends the path.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stale.toUtf8().constData(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  UiInspectServer third{QSet<QString>{}};
  // Nothing listens on this socket any more, so a connection to it is refused. That is what sets
  // it apart from the live one above, which must not be taken over.
  EXPECT_TRUE(third.listen(stale, &error)) << error.toStdString();
}

TEST_F(UiInspect, ARequestWithoutItsEndIsCutOffAndOthersAreStillServed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ui.sock"));
  UiInspectServer server{QSet<QString>{}};
  QString error;
  ASSERT_TRUE(server.listen(path, &error)) << error.toStdString();

  QLocalSocket flood;
  flood.connectToServer(path);
  ASSERT_TRUE(flood.waitForConnected(5000));
  const QByteArray chunk(64 * 1024, 'x');
  QByteArray answer;
  // Ends as soon as the server hangs up, or after 200 turns of about 10 ms. The answer is gathered
  // on each turn, and the read follows the wait, so what arrives along with the hang-up is still
  // picked up.
  for (int i = 0; i < 200 && flood.state() == QLocalSocket::ConnectedState; ++i) {
    if (i < 64) flood.write(chunk);  // 4 MiB at most, never a newline
    QTest::qWait(10);
    answer += flood.readAll();
  }
  // Exactly one line, however many chunks were sent after the limit was passed.
  EXPECT_EQ(answer, "error request too long\n");
  EXPECT_NE(flood.state(), QLocalSocket::ConnectedState);

  // A fresh client on the same server: cutting off the first must close that one connection and
  // leave the listening socket and later requests working.
  QLocalSocket client;
  client.connectToServer(path);
  ASSERT_TRUE(client.waitForConnected(5000));
  client.write("text demo.label\n");
  for (int i = 0; i < 200 && !client.canReadLine(); ++i) QTest::qWait(10);
  EXPECT_EQ(client.readLine(), "ok Hello there\n");
}

}  // namespace
