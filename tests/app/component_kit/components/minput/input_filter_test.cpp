/*
 * Checks the filters that clean text before a field accepts it, alone and chained in a validator.
 * Each takes the value before the edit and the edited one, and returns the text and caret to use.
 */
#include "app/component_kit/components/minput/input_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolm {
namespace {

TEST(InputFilters, DigitsOnlyKeepsCaretAmongDigits) {
  DigitsOnlyFilter digits;
  // The caret moves back by the characters dropped before it: in "12a3" at 3, "a" goes and 2
  // remains. Digits outside ASCII are dropped too.
  const struct {
    QString text;
    int caret;
    QString out;
    int outCaret;
  } cases[] = {
      {"12a3", 3, "123", 2}, {"abc", 3, "", 0}, {"1-2 3", 5, "123", 3}, {"٣4", 2, "4", 1}, {"", 0, "", 0}};
  for (const auto& c : cases) {
    TextEditingValue out = digits.apply({}, TextEditingValue::withCaret(c.text, c.caret));
    EXPECT_EQ(out.text, c.out) << c.text.toStdString();
    EXPECT_EQ(out.selectionExtent, c.outCaret) << c.text.toStdString();
  }
}

TEST(InputFilters, LengthLimitRefusesTypingIntoFullTextAndCutsLongerPastes) {
  LengthLimitFilter limit(4);
  auto apply = [&](const QString& before, const QString& edited) {
    return limit.apply(TextEditingValue::withCaret(before, int(before.size())),
                       TextEditingValue::withCaret(edited, int(edited.size())))
        .text;
  };
  EXPECT_EQ(apply("123", "1234"), "1234");
  // Merely cutting would give "1235" and push out the old last digit.
  EXPECT_EQ(apply("1234", "12354"), "1234");   // full: the edit is refused
  EXPECT_EQ(apply("", "123456"), "1234");      // a paste is cut
  // A limit of 0 means no limit.
  EXPECT_EQ(LengthLimitFilter(0).apply({}, TextEditingValue::withCaret("123456", 6)).text, "123456");
}

TEST(InputFilters, ChainValidatorAppliesFiltersInOrderUnlessBypassed) {
  TextEditingValue before = TextEditingValue::withCaret("12", 2);
  // Order matters: digits first gives "12345", then "1234"; cutting first would leave "12a3" and
  // so "123".
  FilterChainValidator validator({std::make_shared<DigitsOnlyFilter>(), std::make_shared<LengthLimitFilter>(4)},
                                 [&] { return before; });
  QString input = "12a345";
  int pos = 6;
  EXPECT_EQ(validator.validate(input, pos), QValidator::Acceptable);
  EXPECT_EQ(input, "1234");
  EXPECT_EQ(pos, 4);
  validator.setBypassed(true);
  input = "abc";
  validator.validate(input, pos);
  EXPECT_EQ(input, "abc");
}

}  // namespace
}  // namespace tolm
