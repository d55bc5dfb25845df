// The two shortened texts: what they show, when they offer a tip, where it goes
// and what removes it.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/shared/common/widgets/ellipsis_tip_text.h"
#include "app/shared/common/widgets/truncated_text_with_tip.h"
#include "widget_test_support.h"

namespace common {
namespace {

using testing::hoverEnter;
using testing::hoverLeave;
using testing::settle;

TipTextStyle bodyStyle() {
  QFont font;
  font.setPixelSize(14);
  return {.font = font, .color = Qt::black, .lineHeight = 20};
}

const QString kLong = QStringLiteral("zhang.wei.engineering.department@example-company.com");

// A top-level host for the widgets under test. Widgets handed to place() become its children, so
// they are deleted with it and can be created with plain new.
struct Window {
  QWidget window;
  Window(int width, int height) {
    window.resize(width, height);
  }
  // Sets the parent first, since the geometry is relative to it. Call it before show():
  // setParent() hides a widget, and only children present when the window is shown appear with it.
  template <typename T>
  T* place(T* widget, QRect geometry) {
    widget->setParent(&window);
    widget->setGeometry(geometry);
    return widget;
  }
  void show() {
    window.show();
    settle();
  }
};

TEST(EllipsisTipText, FittingTextShowsWholeWithoutATip) {
  Window host(400, 300);
  auto* text = host.place(new EllipsisTipText("short", bodyStyle()), {10, 10, 200, 20});
  host.show();
  EXPECT_FALSE(text->isTruncated());
  EXPECT_EQ(text->shownText(), "short");
  hoverEnter(text);
  EXPECT_EQ(text->tip(), nullptr);
}

TEST(EllipsisTipText, ShortenedTextShowsOneTipUnderItUntilThePointerLeaves) {
  Window host(400, 300);
  auto* text = host.place(new EllipsisTipText(kLong, bodyStyle()), {200, 50, 150, 20});
  host.show();
  ASSERT_TRUE(text->isTruncated());
  // section() splits at the first dots: what stands before them must open the full text and what
  // follows must close it, so the cut lies in the middle.
  const QString shown = text->shownText();
  EXPECT_TRUE(shown.contains("..."));
  EXPECT_TRUE(kLong.startsWith(shown.section("...", 0, 0)));
  EXPECT_TRUE(kLong.endsWith(shown.section("...", 1)));

  hoverEnter(text);
  HoverTip* tip = text->tip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->parentWidget(), &host.window);
  EXPECT_EQ(tip->geometry().top(), 72);  // the text's bottom + 2
  EXPECT_LE(tip->geometry().right(), 399);
  EXPECT_EQ(tip->direction(), TipArrowDirection::up);
  EXPECT_EQ(tip->arrow()->objectName(), "ellipsis-tip-arrow");
  EXPECT_EQ(tip->bubble()->objectName(), "ellipsis-tip-bubble");
  // Qt passes mouse events through such a widget, so a tip that lies under the pointer does not
  // take them from what is below.
  EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));
  hoverEnter(text);
  EXPECT_EQ(text->tip(), tip);  // a second enter adds nothing
  EXPECT_EQ(host.window.findChildren<QWidget*>("ellipsis-tip", Qt::FindDirectChildrenOnly).size(), 1);

  hoverLeave(text);
  EXPECT_EQ(text->tip(), nullptr);
}

TEST(EllipsisTipText, BlankTextNeverShowsATip) {
  Window host(400, 300);
  // Sixty spaces cannot fit in 20 px, so the text does count as cut; being blank is what keeps the
  // tip away.
  auto* text = host.place(new EllipsisTipText(QString(60, ' '), bodyStyle()), {10, 10, 20, 20});
  host.show();
  EXPECT_TRUE(text->isTruncated());
  hoverEnter(text);
  EXPECT_EQ(text->tip(), nullptr);
  EXPECT_FALSE(text->showTip());
}

TEST(EllipsisTipText, NoWindowNoTip) {
  // Without a parent there is no surrounding window to hold a tip, so showTip() returns false
  // although 50 px is too narrow for the text.
  EllipsisTipText text(kLong, bodyStyle());
  text.resize(50, 20);
  EXPECT_FALSE(text.showTip());
}

TEST(EllipsisTipText, WideningSoTheTextFitsRemovesTheTip) {
  Window host(800, 300);
  auto* text = host.place(new EllipsisTipText(kLong, bodyStyle()), {10, 10, 100, 20});
  host.show();
  hoverEnter(text);
  ASSERT_NE(text->tip(), nullptr);
  // 700 px leaves more than 13 px for each of the 52 characters of a 14 px font. There is no
  // settle() before the check, so the tip must be gone when resize() returns.
  text->resize(700, 20);
  EXPECT_EQ(text->tip(), nullptr);
}

TEST(EllipsisTipText, ScrollingRemovesTheTipAndDisposalToo) {
  QWidget window;
  window.resize(300, 200);
  auto* area = new QScrollArea(&window);
  area->setGeometry(0, 0, 300, 200);
  auto* page = new QWidget;
  page->resize(280, 1000);
  auto* text = new EllipsisTipText(kLong, bodyStyle(), Qt::AlignRight, page);
  text->setGeometry(10, 10, 100, 20);
  area->setWidget(page);
  window.show();
  settle();
  hoverEnter(text);
  ASSERT_NE(text->tip(), nullptr);
  area->verticalScrollBar()->setValue(50);
  EXPECT_EQ(text->tip(), nullptr);

  area->verticalScrollBar()->setValue(0);
  hoverEnter(text);
  // QPointer turns null when the tip is destroyed, which lets the test check the deletion without
  // touching a dangling pointer.
  QPointer<HoverTip> tip = text->tip();
  ASSERT_TRUE(tip);
  delete text;
  settle();
  EXPECT_FALSE(tip);
}

TEST(TruncatedTextWithTip, EndsInDotsWhenTooLong) {
  Window host(400, 300);
  auto* text = host.place(new TruncatedTextWithTip(kLong, bodyStyle()), {10, 10, 120, 20});
  auto* fitting = host.place(new TruncatedTextWithTip("ok", bodyStyle()), {10, 40, 120, 20});
  host.show();
  EXPECT_TRUE(text->isTruncated());
  EXPECT_TRUE(text->shownText().endsWith("..."));
  // Without the three dots the rest must be a prefix of the full text: this widget cuts at the
  // end, not in the middle.
  EXPECT_TRUE(kLong.startsWith(text->shownText().chopped(3)));
  EXPECT_FALSE(fitting->isTruncated());
  EXPECT_EQ(fitting->shownText(), "ok");
}

TEST(TruncatedTextWithTip, DisplayTextDifferentFromTheTextOffersTheTipEvenWhenItFits) {
  Window host(400, 300);
  // Nine characters fit easily in 300 px. The widget still counts as truncated, because what it
  // shows is not the full text.
  auto* text = host.place(new TruncatedTextWithTip("ABCD-1234-EFGH-5678", bodyStyle(), {.displayText = "ABCD…5678"}),
                          {10, 10, 300, 20});
  host.show();
  EXPECT_EQ(text->shownText(), "ABCD…5678");
  EXPECT_TRUE(text->isTruncated());
  hoverEnter(text);
  ASSERT_NE(text->tip(), nullptr);
}

TEST(TruncatedTextWithTip, WithShowTipOffNothingIsOffered) {
  Window host(400, 300);
  auto* text = host.place(new TruncatedTextWithTip(kLong, bodyStyle(), {.showTip = false}), {10, 10, 60, 20});
  host.show();
  hoverEnter(text);
  EXPECT_EQ(text->tip(), nullptr);
}

TEST(TruncatedTextWithTip, NearTheBottomATallTipOpensAboveWithTheArrowDown) {
  Window host(400, 300);
  const QString veryLong = kLong.repeated(4);
  // This text ends at y 280, leaving 20 px below it in a 300 px window, too little for a tip of
  // several lines.
  auto* low = host.place(new TruncatedTextWithTip(veryLong, bodyStyle()), {20, 260, 200, 20});
  auto* high = host.place(new TruncatedTextWithTip(veryLong, bodyStyle()), {20, 20, 200, 20});
  host.show();
  hoverEnter(low);
  ASSERT_NE(low->tip(), nullptr);
  EXPECT_EQ(low->tip()->direction(), TipArrowDirection::down);
  // QRect::bottom() is the last row inside the tip, hence the + 1: 260 - 2 = 258.
  EXPECT_EQ(low->tip()->geometry().bottom() + 1, 258);  // ends 2 above the text
  hoverEnter(high);
  ASSERT_NE(high->tip(), nullptr);
  EXPECT_EQ(high->tip()->direction(), TipArrowDirection::up);
  EXPECT_EQ(high->tip()->geometry().top(), 42);
}

TEST(TruncatedTextWithTip, TipSpansTheAnchorArea) {
  Window host(500, 400);
  auto* card = host.place(new QWidget, {30, 40, 360, 120});
  auto* text = new TruncatedTextWithTip(kLong, bodyStyle(), {.anchor = card}, card);
  // Within the card at x 30 the text spans 70 to 170, centre 120. The tip starts at 30 and half of
  // the 14 px arrow is 7, so the offset is 120 - 30 - 7 = 83.
  text->setGeometry(40, 10, 100, 20);
  host.show();
  hoverEnter(text);
  ASSERT_NE(text->tip(), nullptr);
  EXPECT_EQ(text->tip()->geometry().left(), 30);
  EXPECT_EQ(text->tip()->geometry().width(), 360);
  // The arrow points at the text's centre: 30 + 40 + 50 - 30 - 7.
  EXPECT_EQ(text->tip()->arrowOffset(), 83);
}

TEST(TruncatedTextWithTip, TipTextKeepsAtMostFiveLines) {
  Window host(300, 600);
  auto* text = host.place(new TruncatedTextWithTip(kLong.repeated(10), bodyStyle()), {10, 10, 120, 20});
  host.show();
  hoverEnter(text);
  ASSERT_NE(text->tip(), nullptr);
  const QStringList lines = text->tip()->bubble()->shownLines();
  EXPECT_EQ(lines.size(), 5);
  // The tip marks its cut with the single ellipsis character, where the text itself uses three
  // dots.
  EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
}

// Tips wrap between words; only a word longer than the line is broken, and never
// inside one user-perceived character.
TEST(TipBubble, WrapsAtWordsAndBreaksOnlyWordsLongerThanTheLine) {
  // Two regional indicators form one flag. Each takes two UTF-16 units, so flag.size() is 4.
  const QString flag = QString::fromUtf8("\U0001F1E8\U0001F1F3");
  const struct {
    const char* name;
    QString text;
    int width;
  } cases[] = {
      {"device name", "MacBook Pro of the design team in the Shanghai office", 200},
      {"long word", "Relay0042FrankfurtBackupNodeEast online", 160},
      {"chinese", QString::fromUtf8("上海办公室设计团队的笔记本电脑"), 120},
      {"flags", flag.repeated(12), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TipBubble bubble(c.text, Qt::black);
    // The bubble keeps 16 px of padding on each side, so this leaves exactly c.width for a line.
    bubble.resize(c.width + 2 * 16, 200);
    const QStringList lines = bubble.shownLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(c.text).remove(' ')) << "nothing lost or added";
    const QFontMetricsF metrics(tipFont());
    const QStringList words = c.text.split(' ');
    for (const QString& line : lines) {
      // Trimmed, because a space at the break may hang over the edge; the half pixel absorbs
      // rounding.
      EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), c.width + 0.5) << line.toStdString();
    }
    // A line ends where a word ends, unless that word alone is wider than the line.
    if (c.text.contains(' ')) {
      for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString last = lines[i].trimmed().section(' ', -1);
        const QString next = lines[i + 1].trimmed().section(' ', 0, 0);
        const bool wordEnds = words.contains(last) && words.contains(next);
        // Pieces of a broken word are not in the word list. They pass only if put together they
        // would be wider than a line.
        const bool longWordBroken = metrics.horizontalAdvance(last + next) > c.width;
        EXPECT_TRUE(wordEnds || longWordBroken) << last.toStdString() << " | " << next.toStdString();
      }
    }
    if (c.text.startsWith(flag)) {
      for (const QString& line : lines) EXPECT_EQ(line.size() % flag.size(), 0) << "a flag split in two";
    }
  }
}

TEST(TipArrowPainter, RepaintsOnlyWhenColourOrDirectionChange) {
  TipArrowPainter arrow(Qt::black, TipArrowDirection::up);
  EXPECT_EQ(arrow.size(), QSize(14, 8));
  // Both values equal the constructor's, so neither setter asks for a repaint; the two real
  // changes below ask for one each.
  arrow.setColor(Qt::black);
  arrow.setDirection(TipArrowDirection::up);
  EXPECT_EQ(arrow.paintRequests(), 0);
  arrow.setColor(Qt::red);
  arrow.setDirection(TipArrowDirection::down);
  EXPECT_EQ(arrow.paintRequests(), 2);
}

TEST(TipColour, IsTheOverlayTokenAtHalfOpacityOverWhiteAndOpaque) {
  EXPECT_EQ(tipBackgroundColor().alpha(), 255);
  // Each channel is the mean with 255, rounded up: (0x30 + 255) / 2 = 151.5 gives 0x98, and 0x33
  // gives 153, which is 0x99.
  EXPECT_EQ(tipBackgroundColor(), QColor(0x98, 0x98, 0x99));  // #303133 half over #FFFFFF
}

}  // namespace
}  // namespace common
