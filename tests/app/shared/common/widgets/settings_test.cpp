/*
 * Drives the settings widgets directly and checks what a user would see or trigger. Rows are
 * followed from a loose variant map, through typed props, to a SettingsItem whose right part
 * depends on its action text, callback and loading flag; PersonalCenter then builds whole lists of
 * such rows. The remaining tests cover eliding, the rename field and the back button. Callbacks
 * mostly bump a local counter, so a test proves both that a tap arrived and that it arrived once.
 * Observables are handed over by address and must outlive the items that watch them.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/common/widgets/settings/inline_rename_text_field.h"
#include "app/shared/common/widgets/settings/personal_center.h"
#include "app/shared/common/widgets/settings/settings_item.h"
#include "widget_fixture.h"

namespace app {
namespace {

class SettingsTest : public testing::WidgetFixture {};

// An empty map is valid and yields defaults. Values are converted where that makes sense, so the
// number 42 becomes the label "42", while pointers, callbacks and styles travel inside a QVariant.
// A divider flag of the wrong type gives no props at all, only an error that names the key.
TEST_F(SettingsTest, RowMapDefaultsAndTypes) {
  const SettingsRowFromMap empty = settingsItemPropsFromMap({});
  ASSERT_TRUE(empty.props);
  EXPECT_EQ(empty.props->label, "");
  EXPECT_TRUE(empty.props->showDivider);
  EXPECT_FALSE(empty.props->actionText);
  EXPECT_EQ(empty.props->loading, nullptr);

  kit::Observable<bool> loading;
  int taps = 0;
  const SettingsRowFromMap full = settingsItemPropsFromMap(
      {{"label", 42},
       {"actionText", "Bound"},
       {"showDivider", false},
       {"isLoadingKey", QVariant::fromValue(&loading)},
       {"onActionPressed", QVariant::fromValue(ActionCallback([&] { ++taps; }))},
       {"rowSemanticIdentifier", "settings.phone.row"},
       {"actionTapSemanticIdentifier", "settings.phone.tap"},
       {"actionTextStyle", QVariant::fromValue(ActionTextStyle{.color = QColor("#1677FF")})},
       {"render", "inline_edit"},
       {"value", 7}});
  ASSERT_TRUE(full.props);
  EXPECT_EQ(full.props->label, "42");
  EXPECT_FALSE(full.props->showDivider);
  // The same address comes back: the props refer to the caller's observable and do not copy it.
  EXPECT_EQ(full.props->loading, &loading);
  EXPECT_EQ(full.props->actionTextStyle->color, QColor("#1677FF"));
  full.props->onActionPressed();
  EXPECT_EQ(taps, 1);

  const SettingsRowFromMap wrong = settingsItemPropsFromMap({{"showDivider", "no"}});
  EXPECT_FALSE(wrong.props);
  EXPECT_TRUE(wrong.error.contains("showDivider"));
}

// The arrow needs both a non-empty action text and a callback. The tap needs just the callback, so
// a row with empty text still reacts when clicked on its label side.
TEST_F(SettingsTest, EmptyActionTextShowsNoArrowButTheRowStillTaps) {
  int taps = 0;
  SettingsItem item({.label = "Email", .actionText = "", .onActionPressed = [&] { ++taps; }});
  item.resize(320, 56);
  item.show();
  EXPECT_FALSE(item.hasAction());
  EXPECT_EQ(item.arrow(), nullptr);
  EXPECT_EQ(item.actionLabel(), nullptr);
  QTest::mouseClick(item.row(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(taps, 1);

  SettingsItem withAction({.label = "Email", .actionText = "Bind", .onActionPressed = [] {}});
  EXPECT_NE(withAction.arrow(), nullptr);
  SettingsItem noCallback({.label = "Email", .actionText = "Bind"});
  EXPECT_EQ(noCallback.arrow(), nullptr);
}

TEST_F(SettingsTest, LoadingFlagSwapsTheRightPartInPlace) {
  // Declared before the item, so it is destroyed after it and the item's pointer stays valid.
  kit::Observable<bool> loading{false};
  SettingsItem item({.label = "Phone", .actionText = "Bind", .onActionPressed = [] {}, .loading = &loading});
  EXPECT_NE(item.actionLabel(), nullptr);
  // No event loop runs between the change and the checks, so the swap has to happen inside set()
  // itself.
  loading.set(true);
  EXPECT_NE(item.spinner(), nullptr);
  EXPECT_EQ(item.actionLabel(), nullptr);
  EXPECT_EQ(item.arrow(), nullptr);
  loading.set(false);
  EXPECT_EQ(item.spinner(), nullptr);
  EXPECT_EQ(item.actionLabel()->text(), "Bind");
}

// A text with a mask in it is cut in the middle with no ellipsis, which keeps its start and end
// readable. It gets no tooltip when cut, but the accessible name still carries the whole text. A
// plain text that is cut does get a tooltip.
TEST_F(SettingsTest, MaskedTextsKeepBothEndsPlainTextsGetATip) {
  const QFontMetrics metrics{QFont()};
  const QString masked = "user-with-long-name****@example.com";
  // The limit is the width of a shorter sample in the same font, so the text has to be cut
  // whatever font the machine has.
  const QString shown = elideMiddleWithoutMark(masked, metrics, metrics.horizontalAdvance("user****@example"));
  EXPECT_TRUE(shown.startsWith("user"));
  EXPECT_TRUE(shown.endsWith("com"));
  EXPECT_FALSE(shown.contains(QChar(0x2026)));

  ActionTextLabel plain("a very long plain value that cannot fit in the row");
  plain.resize(80, 20);
  plain.show();
  EXPECT_TRUE(plain.isElided());
  EXPECT_FALSE(plain.toolTip().isEmpty());
  ActionTextLabel maskedLabel(masked);
  maskedLabel.resize(80, 20);
  maskedLabel.show();
  EXPECT_TRUE(maskedLabel.isElided());
  EXPECT_TRUE(maskedLabel.toolTip().isEmpty());
  EXPECT_EQ(maskedLabel.accessibleName(), masked);
}

TEST_F(SettingsTest, TapAreaRunsTheActionWithItsIdentifier) {
  int taps = 0;
  SettingsItem item({.label = "Phone", .actionText = "138****0000", .onActionPressed = [&] { ++taps; },
                     .actionTapSemanticIdentifier = QString("settings.phone.tap")});
  item.resize(320, 56);
  item.show();
  EXPECT_EQ(item.rightPart()->objectName(), "settings.phone.tap");
  // Two pixels from the right edge and near the top, away from the text: the whole right part is
  // the tap area. A count of exactly 1 also shows that the row does not run the action a second
  // time.
  QTest::mouseClick(item.rightPart(), Qt::LeftButton, {}, QPoint(item.rightPart()->width() - 2, 5));
  EXPECT_EQ(taps, 1);
}

TEST_F(SettingsTest, PersonalCenterBuildsRowsFromMapsOrTheBuilder) {
  // Three maps give two rows and one error: the last map's divider flag is a number, so it is
  // reported and skipped while the others are still built.
  PersonalCenter plain({{{"label", "Phone"}}, {{"label", "Email"}, {"showDivider", false}}, {{"showDivider", 3}}});
  ASSERT_EQ(plain.rowViews().size(), 2u);
  EXPECT_EQ(plain.errors().size(), 1);
  auto* second = static_cast<SettingsItem*>(plain.rowViews()[1]);
  // The fallback is the opposite of the expected value, so an unset flag fails the check instead
  // of passing by accident.
  EXPECT_FALSE(second->row()->props().showDivider.value_or(true));
  auto* first = static_cast<SettingsItem*>(plain.rowViews()[0]);
  EXPECT_TRUE(first->row()->props().showDivider.value_or(false));

  std::vector<int> seen;
  // With a builder the maps are passed on unparsed, so a divider value that would be rejected
  // above still gets its row, and so does an empty map. Indexes arrive in list order.
  PersonalCenter built({{{"showDivider", "ignored"}}, {}}, [&](QWidget*, const QVariantMap&, int index) {
    seen.push_back(index);
    return new QLabel(QString::number(index));
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(built.rowViews().size(), 2u);
}

TEST_F(SettingsTest, RenameFieldEditsAndLeavesCommitToTheScreen) {
  InlineRenameTextField field({.text = "Alice", .enabled = true});
  field.show();
  QSignalSpy commits(&field, &QLineEdit::returnPressed);
  // With the old text selected, typing replaces it; otherwise "Bob" would be added to "Alice".
  field.selectAll();
  QTest::keyClicks(&field, "Bob");
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(commits.size(), 1);  // the screen's controller commits
  EXPECT_EQ(field.text(), "Bob");
  QTest::keyClick(&field, Qt::Key_Escape);
  EXPECT_EQ(field.text(), "Bob");  // cancelling is the screen's too
  EXPECT_EQ(field.alignment() & Qt::AlignRight, Qt::AlignRight);
  InlineRenameTextField disabled({.text = "Alice", .enabled = false});
  EXPECT_FALSE(disabled.isEnabled());
}

TEST_F(SettingsTest, BackButtonTapsOnItsInsets) {
  int taps = 0;
  CommonBackButton bare([&] { ++taps; }, {}, QMargins(10, 10, 10, 10));
  bare.show();
  // 24 for the icon plus 10 of inset on both sides makes 44. The click at (2, 2) below falls in
  // the inset, outside the icon.
  EXPECT_EQ(bare.sizeHint(), QSize(44, 44));
  QTest::mouseClick(&bare, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(taps, 1);
  CommonBackButton labelled([] {}, "Back");
  EXPECT_GT(labelled.sizeHint().width(), 28);

  // A keyboard stop too: Tab shows the kit's focus ring round it, Enter goes back.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QLineEdit;
  column->addWidget(before);
  auto* back = new CommonBackButton([&] { ++taps; }, "Back");
  column->addWidget(back);
  window.show();
  window.activateWindow();
  // QApplication::focusWidget() is null until a window of the application is active, so the focus
  // checks have to wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();
  QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), back);
  bool ringShown = false;
  for (QWidget* ring : window.findChildren<QWidget*>("kit-focus-ring")) ringShown = ringShown || ring->isVisible();
  EXPECT_TRUE(ringShown);
  QTest::keyClick(window.windowHandle(), Qt::Key_Return);
  // The counter still holds 1 from the mouse click on the bare button, so Enter brings it to 2.
  EXPECT_EQ(taps, 2);
}

}  // namespace
}  // namespace app
