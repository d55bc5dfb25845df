/*
 * Checks the helpers that turn JSON values into text, trim text, and read numbers and lengths from
 * it. A failed parse gives an empty optional, so it cannot be confused with a real 0.
 */
#include "app/component_kit/core/text_form.h"

#include <gtest/gtest.h>

#include "app/component_kit/theme/style_literals.h"

namespace tolm {
namespace {

TEST(TextForm, GivesTheTextOfEveryKindOfValue) {
  // Text comes out without quotes at the top level but quoted inside an array. A whole double
  // keeps its ".0", null gives empty text, and object keys keep the order they were written in.
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json(), ""},
      {Json("  spaced "), "  spaced "},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(12), "12"},
      {Json(-3), "-3"},
      {Json(1.0), "1.0"},
      {Json(0.12), "0.12"},
      {Json::array({1, "a"}), R"([1,"a"])"},
      {Json{{"z", 1}, {"a", 2}}, R"({"z":1,"a":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textForm(c.value), c.text) << c.value.dump();
  }
}

TEST(TextForm, StripRemovesAsciiAndUnicodeSpaces) {
  EXPECT_EQ(strip("  a b\t\n"), "a b");
  // The ideographic space and the no-break space take several bytes in UTF-8, so they must be
  // removed as whole characters.
  EXPECT_EQ(strip("\u3000brand\u00A0"), "brand");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(strip("中文"), "中文");
}

TEST(TextForm, ParsesDecimalNumbersStrictly) {
  EXPECT_EQ(parseReal(" 900 "), 900.0);
  EXPECT_EQ(parseReal("-0.5"), -0.5);
  EXPECT_EQ(parseReal("+2"), 2.0);
  EXPECT_EQ(parseReal("1e3"), 1000.0);
  EXPECT_FALSE(parseReal(""));
  EXPECT_FALSE(parseReal("12px"));
  EXPECT_FALSE(parseReal("abc"));
  EXPECT_EQ(parseInteger(" 42 "), 42);
  EXPECT_FALSE(parseInteger("4.2"));
}

TEST(StyleLiterals, DimensionTextsFollowTheLengthGrammar) {
  // Stricter than parseReal: "1e3" is refused here, a decimal point needs digits on both sides,
  // and "px" is the only unit, written with no space before it.
  const struct {
    const char* text;
    std::optional<double> length;
  } cases[] = {
      {"24px", 24},  {"0.5", 0.5},       {"-1px", -1},   {" 16px ", 16}, {"8", 8},
      {"auto", {}},  {"100%", {}},       {"1e3", {}},    {"24 px", {}},  {".5", {}},
      {"5.", {}},    {"px", {}},         {"", {}},       {"--1", {}},    {"12pt", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDimensionString(c.text), c.length) << c.text;
  }
}

}  // namespace
}  // namespace tolm
