/*
 * Checks a checkbox row whose sentence contains tappable links, from splitting the text to
 * reacting to input. The first tests need no widget: they feed text and phrases to
 * buildPolicySpans and variant JSON to MPolicyRowStyle::resolve. The later ones build a real
 * MPolicyRow, read its geometry through arrangement(), arrangementFor() and linkRect(), and drive
 * it with simulated clicks and keys. Where a test clicks, the row is given a width, then the
 * height for that width, and is shown with pending events processed first. Callbacks write into
 * locals of the test, which are declared before the row so that they outlive it.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mpolicy_row/m_policy_row.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/component_kit/components/mpolicy_row/policy_spans.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// The parse result is dereferenced without a check, so pass only JSON that fromJson accepts.
VariantConfig variantWith(const std::string& json) { return *VariantConfig::fromJson(Json::parse(json)); }

// Owns a row shown at a given width. The height must come from heightForWidth because a narrower
// row can wrap onto more lines, and the events are processed so that the row is laid out before a
// test clicks or reads pixels.
struct Shown {
  Shown(MPolicyRowProps props, int width) : row(std::move(props)) {
    row.resize(width, row.heightForWidth(width));
    row.show();
    QApplication::processEvents();
  }
  MPolicyRow row;
};

// Passing DrawChildren alone leaves out the window background. A spot that nothing paints
// therefore keeps alpha 0, which is how the tests recognise a transparent fill.
QColor pixelOf(QWidget* widget, QPoint at) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.pixelColor(at);
}

// A click where the user would click: on the child under the point.
void clickAt(QWidget* widget, QPoint at) {
  // childAt gives null where no child lies under the point, and the click then goes to the widget
  // itself. The position is converted to the target's own coordinates.
  QWidget* target = widget->childAt(at);
  if (target == nullptr) target = widget;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(widget, at));
}

// A span holds start, exclusive end and the phrase's index in the list passed in, with -1 for
// plain text. The spans cover the text without gaps: in the first case "Terms" sits at 9 to 14 and
// carries index 1 because it is second in the list, although it is the first link in the text.
// Empty and missing phrases yield no link, and empty text yields no spans.
TEST(PolicySpans, LinksInTextOrderFirstOccurrenceNoOverlap) {
  using S = PolicySpan;
  const struct {
    const char* text;
    QStringList phrases;
    std::vector<PolicySpan> spans;
  } cases[] = {
      // The second phrase comes first in the text.
      {"Read the Terms and the Privacy Policy now", {"Privacy Policy", "Terms"},
       {S{0, 9, -1}, S{9, 14, 1}, S{14, 23, -1}, S{23, 37, 0}, S{37, 41, -1}}},
      {"Terms, Terms", {"Terms"}, {S{0, 5, 0}, S{5, 12, -1}}},
      // "Policy" starts inside the earlier link "Privacy Policy": dropped.
      {"See Privacy Policy.", {"Privacy Policy", "Policy"}, {S{0, 4, -1}, S{4, 18, 0}, S{18, 19, -1}}},
      {"No links here", {"", "Missing"}, {S{0, 13, -1}}},
      {"Terms", {"Terms"}, {S{0, 5, 0}}},
      {"", {"Terms"}, {}},
      // Case matters.
      {"terms", {"Terms"}, {S{0, 5, -1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildPolicySpans(QString::fromUtf8(c.text), c.phrases), c.spans) << c.text;
  }
  // Offsets count QString characters, not UTF-8 bytes: seven characters come before the first
  // link, which takes 7 to 11, then one joining character, then the second link from 12 to 16.
  const QString chinese = QString::fromUtf8("我已阅读并同意用户协议和隐私政策");
  EXPECT_EQ(buildPolicySpans(chinese, {QString::fromUtf8("隐私政策"), QString::fromUtf8("用户协议")}),
            (std::vector<PolicySpan>{S{0, 7, -1}, S{7, 11, 1}, S{11, 12, -1}, S{12, 16, 0}}));
}

TEST(MPolicyRowStyle, GapSlotAndBoxRules) {
  const MPolicyRowStyle base = MPolicyRowStyle::resolve(mpolicy_row::getTolmVariant("x"), tolmTheme());
  EXPECT_EQ(base.gap, 3);
  EXPECT_EQ(base.slot, 18);
  EXPECT_EQ(base.boxEdge, 18);
  EXPECT_EQ(base.borderWidth, 1.4);
  EXPECT_EQ(base.fontSize, 12);
  EXPECT_EQ(base.textColor, QColor("#909399"));
  EXPECT_EQ(base.linkColor, QColor("#1677FF"));
  EXPECT_EQ(base.checkboxFillColor.alpha(), 0);

  // A gap of 4 resolves to 3 while 6 is kept. An icon size of 20 widens the slot but not the box,
  // and 12 does not shrink the slot below 18. An explicit checkboxSize of 14 sets both slot and
  // box, even next to an icon size of 20.
  const struct {
    const char* layout;
    double gap, slot, box;
  } cases[] = {
      {R"({"gap": 4})", 3, 18, 18},
      {R"({"gap": 6})", 6, 18, 18},
      {R"({"iconSize": 20})", 3, 20, 18},
      {R"({"iconSize": 12})", 3, 18, 18},
      {R"({"iconSize": 20, "checkboxSize": 14})", 3, 14, 14},
  };
  for (const auto& c : cases) {
    const auto style = MPolicyRowStyle::resolve(variantWith(std::string(R"({"layout": )") + c.layout + "}"), tolmTheme());
    EXPECT_EQ(style.gap, c.gap) << c.layout;
    EXPECT_EQ(style.slot, c.slot) << c.layout;
    EXPECT_EQ(style.boxEdge, c.box) << c.layout;
  }
}

// The offset centres the 18 px slot on the first text line and adds checkboxOffsetY: (17 - 18) / 2
// = -0.5, and with an offset of 2 it is 1.5. The other two cases meet the limits: a line of 40
// would give 11 but stops at 8, and a line of 5 would give -6.5 but stops at -4.
TEST(MPolicyRow, CheckboxFollowsTheFirstLineWithinLimits) {
  const struct {
    double lineHeight;
    double offsetY;
    double expected;
  } cases[] = {{17, 0, -0.5}, {40, 0, 8}, {17, 2, 1.5}, {5, 0, -4}};
  for (const auto& c : cases) {
    // The row derives its line height from the font size, so dividing by the same factor here
    // makes the line come out at the height in the table.
    const double fontSize = c.lineHeight / PolicyTextLayout::kLineHeight;
    // Doubled braces are literal braces to fmt; the two single pairs take the values.
    const auto variant = variantWith(fmt::format(R"({{"layout": {{"fontSize": {}, "checkboxOffsetY": {}}}}})",
                                                 fontSize, c.offsetY));
    Shown shown(MPolicyRowProps{.variant = variant, .text = "I agree"}, 400);
    EXPECT_NEAR(shown.row.arrangement().checkboxOffset, c.expected, 1e-9) << c.lineHeight;
  }
}

TEST(MPolicyRow, TappingTheBoxTogglesAndReportsAfterwards) {
  std::vector<bool> changes;
  Shown shown(MPolicyRowProps{.text = "I agree", .checkboxSemanticIdentifier = "login.agreement.checkbox",
                              .onChanged = [&](bool v) { changes.push_back(v); }},
              300);
  // The identifier takes the place of the box's key.
  EXPECT_EQ(shown.row.findChild<QWidget*>(MPolicyRow::kCheckboxKey), nullptr);
  auto* box = shown.row.findChild<QWidget*>(QStringLiteral("login.agreement.checkbox"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->findChild<QWidget*>(MPolicyRow::kCheckboxBoxKey));
  EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(pixelOf(box, QPoint(9, 3)).alpha(), 0);  // unchecked: transparent fill
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(1, 1));  // a corner hits too
  EXPECT_TRUE(shown.row.isChecked());
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_EQ(pixelOf(box, QPoint(3, 9)), QColor("#1677FF"));  // filled in the link colour
  // The link blue has a red channel of 22 and white has 255, so red above 180 picks out pixels
  // that are mostly check mark. Unpainted pixels read as red 0 and are not counted.
  int white = 0;  // the check mark
  for (int y = 0; y < box->height(); ++y) {
    for (int x = 0; x < box->width(); ++x) white += pixelOf(box, QPoint(x, y)).red() > 180 ? 1 : 0;  // far from the blue
  }
  // A lower bound rather than an exact count, since smoothed edges vary with the rendering.
  EXPECT_GE(white, 5);
  // The caller echoing the value changes nothing further.
  shown.row.setCheckedProperty(true);
  EXPECT_TRUE(shown.row.isChecked());
  EXPECT_EQ(changes.size(), 1u);
  // This click turns the row off while the last property value passed in is still true, so the
  // shown state and the property differ from here on.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(9, 9));
  EXPECT_FALSE(shown.row.isChecked());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // A different property value replaces the current one.
  shown.row.setCheckedProperty(false);
  EXPECT_FALSE(shown.row.isChecked());
}

// The phrases are listed in the opposite order to the text, so a row that reported the order of
// appearance would fail: "Terms of Service" comes first in the sentence but must report 1.
TEST(MPolicyRow, TappedLinkReportsItsPolicyIndex) {
  std::vector<int> taps;
  for (int width : {600, 160}) {  // one line, then wrapped
    taps.clear();
    Shown shown(MPolicyRowProps{.text = "Read the Terms of Service and the Privacy Policy before you go on",
                                .policyTexts = {"Privacy Policy", "Terms of Service"},
                                .onPolicyTap = [&](int i) { taps.push_back(i); }},
                width);
    for (int policy : {1, 0}) {
      const auto rect = shown.row.linkRect(policy);
      ASSERT_TRUE(rect) << policy;
      clickAt(&shown.row, rect->center().toPoint());
    }
    // Plain text and the box's neighbour do nothing.
    clickAt(&shown.row, shown.row.arrangement().textRect.topLeft().toPoint() + QPoint(3, 5));
    // Checked after the click on plain text, so a stray report from that click would show up as a
    // third entry.
    EXPECT_EQ(taps, (std::vector<int>{1, 0})) << width;
  }
}

TEST(MPolicyRow, SentenceWithoutSpacesShrinksOntoOneLineWhenItNearlyFits) {
  const std::string chinese = "我已阅读并同意用户服务协议和隐私政策以及儿童个人信息保护规则";
  MPolicyRow probe(MPolicyRowProps{.text = chinese});
  const double natural = probe.textLayout().naturalWidth();
  // Slot plus gap is the width the text cannot use. Adding it to a wanted text room gives the row
  // width that leaves exactly that room.
  const double fixedPart = probe.rowStyle().slot + probe.rowStyle().gap;

  const auto at = [&](double textRoom) { return probe.arrangementFor(fixedPart + textRoom); };
  // The text needs 1.1 times the room, so it is scaled by 1 / 1.1, about 0.91, and fills the room
  // exactly. At 1.3 times, below, it would need about 0.77 and wraps at full size instead, so the
  // limit lies between the two.
  const auto near = at(natural / 1.1);  // 110 % of the room
  EXPECT_TRUE(near.singleLine);
  EXPECT_NEAR(near.textScale, (natural / 1.1) / natural, 1e-6);
  EXPECT_NEAR(near.textRect.width(), natural / 1.1, 1e-6);
  const auto far = at(natural / 1.3);  // 130 %
  EXPECT_FALSE(far.singleLine);
  EXPECT_EQ(far.textScale, 1);
  EXPECT_GE(probe.textLayout().lineCount(natural / 1.3), 2);

  MPolicyRow english(MPolicyRowProps{.text = "I have read and agree to the Privacy Policy"});
  const double englishNatural = english.textLayout().naturalWidth();
  // Text with spaces can break between words, so it wraps even when it is just 3 % too wide.
  EXPECT_FALSE(english.arrangementFor(fixedPart + englishNatural * 0.97).singleLine);
  // The 40 spare pixels are split evenly, which puts the checkbox 20 from the left.
  const auto roomy = english.arrangementFor(fixedPart + englishNatural + 40);
  EXPECT_TRUE(roomy.singleLine);  // fits: one line, centred, not scaled
  EXPECT_EQ(roomy.textScale, 1);
  EXPECT_NEAR(roomy.checkboxRect.left(), 20, 1e-6);
}

TEST(MPolicyRow, NaturalSizeWithoutABound) {
  MPolicyRow row(MPolicyRowProps{.text = "I agree to the Privacy Policy", .policyTexts = {"Privacy Policy"}});
  const QSize hint = row.sizeHint();
  // Rounded up because the text width is fractional; a hint rounded down would be too narrow for
  // the line and make it wrap.
  EXPECT_EQ(hint.width(), static_cast<int>(std::ceil(18 + 3 + row.textLayout().naturalWidth())));
  EXPECT_EQ(hint.height(), 18);  // the slot is taller than one 12 x 1.35 line
  const auto a = row.arrangementFor(hint.width());
  EXPECT_TRUE(a.singleLine);
  EXPECT_EQ(a.textScale, 1);
}

TEST(MPolicyRow, CallbacksMayDeleteTheRow) {
  // The link tap and the box's toggle each delete the row inside the callback.
  for (const bool viaLink : {true, false}) {
    SCOPED_TRACE(viaLink);
    auto* host = new QWidget;
    host->resize(320, 80);
    MPolicyRow* row = nullptr;
    // Captures the row pointer by reference and clears it after the delete, so a null pointer at
    // the end proves that the callback ran. It lives outside the row, so it stays valid while the
    // row and its stored callbacks are destroyed.
    const auto remove = [&] {
      delete row;
      row = nullptr;
    };
    row = new MPolicyRow({.text = "Agree to the Privacy Policy",
                          .policyTexts = {"Privacy Policy"},
                          .onChanged = [&](bool) { remove(); },
                          .onPolicyTap = [&](int) { remove(); }},
                         host);
    row->resize(300, row->heightForWidth(300));
    host->show();
    QApplication::processEvents();
    if (viaLink) {
      const auto link = row->linkRect(0);
      ASSERT_TRUE(link.has_value());
      clickAt(row, link->center().toPoint());
    } else {
      QWidget* box = row->findChild<QWidget*>(MPolicyRow::kCheckboxKey);
      QTest::mouseClick(box, Qt::LeftButton);
    }
    EXPECT_EQ(row, nullptr);
    // The deleted row has already removed itself from its parent, so the host does not delete it
    // again.
    delete host;
  }
}

TEST(MPolicyRow, CheckboxTakesTheKeyboardWithAFocusRing) {
  QWidget host;
  host.resize(320, 80);
  std::vector<bool> changes;
  auto* row = new MPolicyRow({.text = "Agree to the Privacy Policy",
                              .policyTexts = {"Privacy Policy"},
                              .onChanged = [&](bool on) { changes.push_back(on); }},
                             &host);
  row->setGeometry(0, 0, 300, row->heightForWidth(300));
  tolm_test::showActive(host);
  QApplication::processEvents();
  auto* box = row->findChild<QWidget*>(MPolicyRow::kCheckboxKey);
  box->setFocus(Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // The ring lies in the host's coordinates and extends 3 px past the box on each side, so a box
  // of 18 by 18 gets a ring of 24 by 24.
  EXPECT_EQ(tolm_test::shownFocusRing(host)->geometry(), QRect(box->mapTo(&host, QPoint(0, 0)), box->size()).adjusted(-3, -3, 3, 3));
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_EQ(changes, std::vector<bool>{true});
}

}  // namespace
}  // namespace tolm
