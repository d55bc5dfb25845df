// Middle and end shortening on user-perceived characters.
#include <gtest/gtest.h>

#include "app/shared/common/widgets/graphemes.h"
#include "app/shared/common/widgets/text_shortening.h"

namespace common {
namespace {

// Every user-perceived character and every dot one unit wide.
FitTest fitsUnits(int width, QStringList* tried = nullptr) {
  // Each candidate is recorded before it is judged, so `tried` also lists those that did not fit.
  // The list is held by pointer and must outlive the returned function.
  return [width, tried](const QString& candidate) {
    if (tried) tried->push_back(candidate);
    return graphemesOf(candidate).size() <= width;
  };
}

// The cuts start from equal halves and drop one character from the head and the tail in turn. With
// three dots, 2 + 3 is 8 units and 2 + 2 is 7, the first to fit, so the two smaller cuts are not
// tried. The whole text is tried before any cut.
TEST(MiddleEllipsize, TenUnitsInSevenTriesTheDocumentedCandidatesAndStopsAtTwoPlusTwo) {
  EXPECT_EQ(middleCutSequence(10),
            (std::vector<MiddleCut>{{5, 5}, {4, 5}, {4, 4}, {3, 4}, {3, 3}, {2, 3}, {2, 2}, {1, 2}, {1, 1}}));
  QStringList tried;
  EXPECT_EQ(middleEllipsize("abcdefghij", fitsUnits(7, &tried)), "ab...ij");
  EXPECT_EQ(tried, (QStringList{"abcdefghij", "abcde...fghij", "abcd...fghij", "abcd...ghij", "abc...ghij",
                                "abc...hij", "ab...hij", "ab...ij"}));
}

TEST(MiddleEllipsize, OddLengthStartsWithTheLargerHead) {
  EXPECT_EQ(middleCutSequence(5), (std::vector<MiddleCut>{{3, 2}, {2, 2}, {1, 2}, {1, 1}}));
  // A cut needs at least one character on each side, so texts of one or no characters have none.
  EXPECT_TRUE(middleCutSequence(1).empty());
  EXPECT_TRUE(middleCutSequence(0).empty());
}

TEST(MiddleEllipsize, FittingTextIsShownWholeAndTooNarrowShowsDotsAlone) {
  EXPECT_EQ(middleEllipsize("short", fitsUnits(5)), "short");
  // The smallest cut, 1 + 1 with its dots, is 5 units. Below that the dots are returned without
  // being fitted, even at width 0; an empty text fits in 0 and stays empty.
  EXPECT_EQ(middleEllipsize("abcdefghij", fitsUnits(4)), "...");
  EXPECT_EQ(middleEllipsize("abcdefghij", fitsUnits(0)), "...");
  EXPECT_EQ(middleEllipsize("", fitsUnits(0)), "");
  EXPECT_EQ(middleEllipsize("x", fitsUnits(0)), "...");
}

// `width` counts user-perceived characters, as fitsUnits does, and `name` tells which case failed.
struct GraphemeCase {
  const char* name;
  QString text;
  int width;
  QString expected;
};

// In the emoji case the text is 7 units for a width of 6: 2 + 2 with the dots is 7, so 1 + 2 is
// taken, which leaves one family before the dots and "d" with a family after them.
TEST(MiddleEllipsize, NeverSplitsAUserPerceivedCharacter) {
  const QString e = QString::fromUtf8("e\u0301");                       // e + combining acute
  const QString family = QString::fromUtf8("👨\u200D👩\u200D👧");        // one emoji of three people
  const QString flag = QString::fromUtf8("🇨🇳");                         // two regional indicators
  const std::vector<GraphemeCase> cases = {
      {"combining marks", e.repeated(8), 7, e + e + "..." + e + e},
      {"emoji sequences", family + "ab" + family + "cd" + family, 6, family + "..." + "d" + family},
      {"flags", flag.repeated(6), 5, flag + "..." + flag},
      {"CJK", QString::fromUtf8("北京市朝阳区建国路八十八号"), 9, QString::fromUtf8("北京市...十八号")},
  };
  for (const auto& c : cases) {
    const QString shown = middleEllipsize(c.text, fitsUnits(c.width));
    EXPECT_EQ(shown, c.expected) << c.name;
    // No surrogate is left alone at the seam.
    const QString head = shown.section("...", 0, 0);
    // This has to stop the test, because back() must not be called on an empty string.
    ASSERT_FALSE(head.isEmpty()) << c.name;
    EXPECT_FALSE(head.back().isHighSurrogate()) << c.name;
    EXPECT_FALSE(head.back() == QChar(0x200D)) << c.name;
  }
}

// The dots take 3 units, so a width of 7 keeps 4 characters. At 3 no character is left, and at 1
// the dots are returned although they do not fit.
TEST(EndEllipsize, KeepsTheLongestBeginningThatFits) {
  EXPECT_EQ(endEllipsize("abcdefghij", fitsUnits(10)), "abcdefghij");
  EXPECT_EQ(endEllipsize("abcdefghij", fitsUnits(7)), "abcd...");
  EXPECT_EQ(endEllipsize("abcdefghij", fitsUnits(3)), "...");
  EXPECT_EQ(endEllipsize("abcdefghij", fitsUnits(1)), "...");
  const QString e = QString::fromUtf8("e\u0301");
  EXPECT_EQ(endEllipsize(e + e + e + e + e, fitsUnits(4)), e + "...");
}

TEST(Graphemes, BreakableTextSeparatesCharactersButNotTheirParts) {
  const QString e = QString::fromUtf8("e\u0301");
  // U+200B, a zero-width space, goes between characters but not at either end, and "e" stays
  // joined to its accent: three characters get two separators.
  EXPECT_EQ(breakableAnywhere("ab" + e), QString("a") + QChar(0x200B) + "b" + QChar(0x200B) + e);
  EXPECT_EQ(breakableAnywhere(""), "");
  EXPECT_EQ(graphemesOf(QString::fromUtf8("👨\u200D👩\u200D👧x")).size(), 2);
}

}  // namespace
}  // namespace common
