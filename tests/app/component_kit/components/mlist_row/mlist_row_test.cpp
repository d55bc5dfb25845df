/*
 * Checks the list row as a laid-out and painted widget: its height, divider, slots, press look,
 * tap handling and label. Each test puts a row into a host of fixed width, then compares geometry
 * in the row's coordinates or reads pixels from a transparent rendering. The divider takes one
 * unit at the bottom of the row whether it is painted or not, which is why a row of height 50 has
 * 49 left for its content.
 */
#include "app/component_kit/components/mlist_row/m_list_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mlist_row/styled_text.h"

namespace tolm {
namespace {

// The parsed config is dereferenced without a check, so the JSON passed in must form a valid
// variant.
VariantConfig variantWith(const char* json) { return *VariantConfig::fromJson(Json::parse(json)); }

// The row inside a 320-wide host, laid out and shown.
struct Hosted {
  explicit Hosted(MListRowProps props) {
    host.setFixedWidth(320);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The row is created without a parent; adding it to the layout gives it to the host, which
    // deletes it. The raw pointer is therefore valid as long as this struct lives.
    row = new MListRow(std::move(props));
    layout->addWidget(row);
    // The stretch takes up the rest of the host's 200, so the row keeps its own height instead of
    // being pulled taller.
    layout->addStretch(1);
    host.resize(320, 200);
    host.show();
    QApplication::processEvents();
  }
  // The row's own painting on a transparent canvas (no window background).
  QColor pixel(int x, int y) {
    QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined memory, so it has to be cleared before an alpha of 0 can mean
    // "nothing was painted here".
    image.fill(Qt::transparent);
    row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(x, y);
  }

  QWidget host;
  MListRow* row = nullptr;
};

// Makes slot content of a known size. It has no parent yet; the row it is handed to takes it into
// its widget tree.
QWidget* box(int w, int h) {
  auto* widget = new QWidget;
  widget->setFixedSize(w, h);
  return widget;
}

// The height comes from the property first and then from the variant. A property that cannot be
// read, such as "tall", and a variant without a height both end at 48. Spaces are ignored even
// inside the word, so " au to " still means "auto": 30 for the slot plus 1 for the divider gives
// 31.
TEST(MListRow, HeightsFromVariantPropertyAutoAndFallback) {
  {
    Hosted hosted(MListRowProps{.labText = "Language"});
    EXPECT_EQ(hosted.row->height(), 50);
    EXPECT_EQ(hosted.row->divider()->mapTo(hosted.row, QPoint(0, 0)).y(), 49);
    EXPECT_EQ(hosted.row->divider()->height(), 1);
  }
  {
    // "auto": the content's own height plus the 1-high divider.
    Hosted hosted(MListRowProps{.labText = "Language", .rightSlot = box(24, 30), .height = " au to "});
    EXPECT_FALSE(hosted.row->fixedHeight());
    EXPECT_EQ(hosted.row->height(), 31);
  }
  {
    Hosted hosted(MListRowProps{.labText = "Language", .height = "64px"});
    EXPECT_EQ(hosted.row->height(), 64);
  }
  {
    auto props = MListRowProps{.labText = "x", .height = "tall"};
    Hosted hosted(props);
    EXPECT_EQ(hosted.row->height(), 48);
  }
  {
    Hosted hosted(MListRowProps{.variant = variantWith(R"({"layout": {}})"), .labText = "x"});
    EXPECT_EQ(hosted.row->height(), 48);
  }
}

// Hiding the divider must not move anything: the row stays 50 high and the bar stays 1 high, and
// only its pixel turns transparent.
TEST(MListRow, DividerIsPaintedOrTransparentButAlwaysLaidOut) {
  Hosted shown(MListRowProps{.labText = "a"});
  EXPECT_EQ(shown.pixel(100, 49), QColor("#E5E6EB"));
  Hosted hidden(MListRowProps{.labText = "a", .showDivider = false});
  EXPECT_EQ(hidden.row->height(), 50);
  EXPECT_EQ(hidden.row->divider()->height(), 1);
  EXPECT_EQ(hidden.pixel(100, 49).alpha(), 0);
  // The variant's flag applies when the property is absent.
  Hosted byVariant(MListRowProps{
      .variant = variantWith(R"({"layout": {"height": 40}, "appearance": {"showDivider": "false"}})"), .labText = "a"});
  EXPECT_EQ(byVariant.pixel(100, 39).alpha(), 0);
}

TEST(MListRow, DividerMarginInsetsTheBar) {
  Hosted hosted(MListRowProps{
      .variant = variantWith(R"({"layout": {"height": 50, "dividerMargin": "0 16px"}})"), .labText = "a"});
  const QRect bar(hosted.row->divider()->mapTo(hosted.row, QPoint(0, 0)), hosted.row->divider()->size());
  // The margins of 16 leave 320 - 32 = 288 for the bar, and it sits on the last line, 50 - 1 = 49.
  // In the second row the 4 below lifts it to 50 - 4 - 1 = 45.
  EXPECT_EQ(bar, QRect(16, 49, 288, 1));
  EXPECT_EQ(hosted.pixel(8, 49).alpha(), 0);
  EXPECT_EQ(hosted.pixel(20, 49), QColor("#E5E6EB"));

  Hosted three(MListRowProps{
      .variant = variantWith(R"({"layout": {"height": 50, "dividerMargin": "8 16px 4"}})"), .labText = "a"});
  EXPECT_EQ(QRect(three.row->divider()->mapTo(three.row, QPoint(0, 0)), three.row->divider()->size()),
            QRect(16, 45, 288, 1));  // 8 above and 4 below the bar
}

TEST(MListRow, SlotsAndLabelLineUpLeftToRight) {
  QWidget* left = box(24, 24);
  QWidget* right = box(40, 20);
  Hosted hosted(MListRowProps{.labText = "Label", .leftSlot = left, .rightSlot = right});
  // Positions are mapped into the row because the slots and the label may sit in nested
  // containers. The left box is at (49 - 24) / 2 = 12 and the right one at (49 - 20) / 2 = 14,
  // both in whole numbers.
  const QPoint leftAt = left->mapTo(hosted.row, QPoint(0, 0));
  const QPoint labelAt = hosted.row->label()->mapTo(hosted.row, QPoint(0, 0));
  const QPoint rightAt = right->mapTo(hosted.row, QPoint(0, 0));
  EXPECT_EQ(leftAt, QPoint(0, 12));                  // centred in the 49 above the divider
  EXPECT_EQ(labelAt.x(), 24 + 8);                    // left slot, then its gap
  EXPECT_EQ(rightAt, QPoint(320 - 40, (49 - 20) / 2));  // pushed to the right end
}

// Press feedback exists only if the variant's "$active" layer gives a background. The pressed look
// has to end on a release, on a lost mouse grab, and also when a child widget handled the press.
TEST(MListRow, PressedBackgroundOnlyWhenTheVariantDefinesOne) {
  Hosted plain(MListRowProps{.labText = "a"});
  EXPECT_FALSE(plain.row->hasPressFeedback());

  Hosted pressable(MListRowProps{
      .variant = variantWith(
          R"({"layout": {"height": 50}, "appearance": {"backgroundColor": "#FFFFFF", "$active": {"backgroundColor": "#FF0000"}}})"),
      .labText = "a"});
  ASSERT_TRUE(pressable.row->hasPressFeedback());
  EXPECT_EQ(pressable.pixel(200, 10), QColor("#FFFFFF"));
  // The point is right of the short label and above the divider, so the sampled pixel shows the
  // plain row background.
  QTest::mousePress(pressable.row, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_TRUE(pressable.row->isPressed());
  EXPECT_EQ(pressable.pixel(200, 10), QColor("#FF0000"));
  QTest::mouseRelease(pressable.row, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_FALSE(pressable.row->isPressed());
  EXPECT_EQ(pressable.pixel(200, 10), QColor("#FFFFFF"));
  // A cancelled press (the grab is lost) drops it too.
  QTest::mousePress(pressable.row, Qt::LeftButton, {}, QPoint(200, 10));
  // Sent straight to the row, since no release follows when the grab is lost; without handling it
  // the row would stay in its pressed look.
  QEvent ungrab(QEvent::UngrabMouse);
  QApplication::sendEvent(pressable.row, &ungrab);
  EXPECT_FALSE(pressable.row->isPressed());

  // A press on slot content that takes the press itself shows the look too.
  int clicks = 0;
  auto* button = new QPushButton("x");
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  Hosted withButton(MListRowProps{
      .variant = variantWith(R"({"layout": {"height": 50}, "appearance": {"$active": {"backgroundColor": "#FF0000"}}})"),
      .labText = "a",
      .rightSlot = button});
  // The press goes to the button, which accepts it, so the row gets no press event of its own and
  // must notice it by watching its content. It must not consume the event either, or the click
  // would be lost.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(withButton.row->isPressed());
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(withButton.row->isPressed());
  EXPECT_EQ(clicks, 1);  // the button still got its click
}

TEST(MListRow, OnTapMakesTheWholeRowATapTarget) {
  int taps = 0;
  Hosted tappable(MListRowProps{.labText = "a", .rightSlot = box(20, 20), .onTap = [&] { ++taps; }});
  EXPECT_EQ(tappable.row->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(tappable.row, Qt::LeftButton, {}, QPoint(150, 25));  // in the gap
  QTest::mouseClick(tappable.row, Qt::LeftButton, {}, QPoint(3, 3));     // over the label
  QTest::mouseClick(tappable.row, Qt::LeftButton, {}, QPoint(100, 49));  // on the divider
  EXPECT_EQ(taps, 3);

  Hosted still(MListRowProps{.labText = "a"});
  // An arrow is also what a widget without its own cursor reports, so the attribute is checked as
  // well: a row without onTap must leave the cursor unset and let its parent's show.
  EXPECT_EQ(still.row->cursor().shape(), Qt::ArrowCursor);
  EXPECT_FALSE(still.row->testAttribute(Qt::WA_SetCursor));
}

TEST(MListRow, LongLabelIsCutWithAnEllipsis) {
  Hosted hosted(MListRowProps{.labText = std::string(200, 'W'), .rightSlot = box(40, 20)});
  const QString shown = hosted.row->label()->shownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // The label may use at most what remains beside the right slot: 320 - 8 for the gap - 40 for the
  // box = 272.
  EXPECT_LE(hosted.row->label()->width(), 320 - 8 - 40);
}

TEST(MListRow, SemanticIdentifierBecomesTheAccessibleName) {
  Hosted hosted(MListRowProps{.labText = "Logout", .semanticIdentifier = "settings.logout.entry"});
  // What is read back is the object name, which lets the row be found by its identifier.
  EXPECT_EQ(hosted.row->objectName(), "settings.logout.entry");
}

}  // namespace
}  // namespace tolm
