/*
 * Checks the arithmetic and parsing behind a row of code cells, with no widget involved. The
 * geometry tests feed a width, cell count, edge and optional gap into codeCellGeometry and compare
 * the resulting sizes. The others cover cleaning pasted text and reading font weights and width
 * rules, where unreadable input must give a defined fallback.
 */
#include "app/component_kit/components/mcode_input/code_cell_layout.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Stands for a parent that sets no width limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CodeCellLayout, CellCountIsClamped) {
  EXPECT_EQ(codeCellCount(0), 1);
  EXPECT_EQ(codeCellCount(-3), 1);
  EXPECT_EQ(codeCellCount(6), 6);
  // Counts are held between 1 and 64, so there is always at least one cell.
  EXPECT_EQ(codeCellCount(100), 64);
}

TEST(CodeCellLayout, GapsAndShrinking) {
  const struct {
    const char* name;
    double width;
    int cells;
    double edge;
    std::optional<double> gap;
    double cell, gapOut, charSize;
  } cases[] = {
      {"auto gap spreads", 300, 6, 42, std::nullopt, 42, 9.6, 24},
      {"auto gap exact fit", 252, 6, 42, std::nullopt, 42, 0, 24},
      {"auto gap unbounded", kInf, 6, 42, std::nullopt, 42, 0, 24},
      {"auto gap one cell", 300, 1, 42, std::nullopt, 42, 0, 24},
      {"fixed gap fits", 400, 6, 48, 4, 48, 4, 24},
      {"fixed gap unbounded", kInf, 6, 48, 4, 48, 4, 24},
      {"shrinks", 200, 6, 48, 8, 48 * 200.0 / 328, 8 * 200.0 / 328, 48 * 200.0 / 328 * 0.62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent gap shares out what is left: (300 - 6 * 42) / 5 = 9.6. A fixed gap that does not
    // fit shrinks everything by one factor: 6 * 48 + 5 * 8 = 328, so 200 / 328. Characters stay at
    // 24 unless 0.62 of the cell edge is smaller.
    CodeCellGeometry g = codeCellGeometry(c.width, c.cells, c.edge, c.gap, 8, 24);
    EXPECT_NEAR(g.cellEdge, c.cell, 1e-9);
    EXPECT_NEAR(g.gap, c.gapOut, 1e-9);
    EXPECT_NEAR(g.charSize, c.charSize, 1e-9);
  }
  CodeCellGeometry shrunk = codeCellGeometry(200, 6, 48, 8, 8, 24);
  // The total keeps the width wanted before shrinking, while rowWidth() gives the width after it.
  EXPECT_DOUBLE_EQ(shrunk.total, 328);
  EXPECT_NEAR(shrunk.cellEdge, 29.27, 0.01);
  EXPECT_NEAR(shrunk.gap, 4.88, 0.01);
  EXPECT_NEAR(shrunk.radius, 8 * 200.0 / 328, 1e-9);
  EXPECT_NEAR(shrunk.charSize, 18.15, 0.01);
  EXPECT_NEAR(shrunk.rowWidth(), 200, 1e-9);
}

TEST(CodeCellLayout, PasteSanitising) {
  const struct {
    QString text;
    int max;
    QString out;
  } cases[] = {
      {"12-34 56", 6, "123456"}, {"abc", 6, ""},           {"1234567890", 6, "123456"},
      {"１２3", 6, "3"},         {"9 8 7", 0, "9"},        {"12345", 100, "12345"},
  };
  // Just the ASCII digits survive, so full-width digits are dropped. A maximum of 0 still lets one
  // digit through.
  for (const auto& c : cases) EXPECT_EQ(sanitizeCodeInputPaste(c.text, c.max), c.out) << c.text.toStdString();
}

TEST(CodeCellLayout, FontWeights) {
  ThemeResolver resolver(tolmTheme());
  // Numbers go to the nearest hundred and are capped, so 1200 ends at Black. Unknown words and
  // JSON null give no weight.
  const std::vector<std::pair<Json, std::optional<QFont::Weight>>> cases = {
      {"weight.semantic.type.semiBold", QFont::DemiBold},
      {650, QFont::Bold},  // 6.5 rounds away from zero
      {1200, QFont::Black},
      {"bold", QFont::Bold},
      {"w700", QFont::Bold},
      {"semiBold", QFont::DemiBold},
      {"w500", QFont::Medium},
      {"medium", QFont::Medium},
      {"heavy", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, weight] : cases) {
    EXPECT_EQ(parseCodeFontWeight(resolver, &value), weight) << value.dump();
  }
}

TEST(CodeCellLayout, WidthRules) {
  EXPECT_TRUE(std::holds_alternative<NaturalWidth>(parseWidthRule(std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<NaturalWidth>(parseWidthRule(QString(" auto "))));
  EXPECT_TRUE(std::holds_alternative<NaturalWidth>(parseWidthRule(QString(""))));
  // Text that is neither a length nor a percentage falls back to the natural width.
  EXPECT_TRUE(std::holds_alternative<NaturalWidth>(parseWidthRule(QString("wide"))));
  EXPECT_TRUE(std::holds_alternative<FullWidth>(parseWidthRule(QString("100%"))));
  // std::get throws if another alternative is held, so this checks the kind of rule as well as its
  // value.
  EXPECT_EQ(std::get<double>(parseWidthRule(QString("320px"))), 320);
  EXPECT_EQ(std::get<double>(parseWidthRule(QString(" 280.5 "))), 280.5);
}

}  // namespace
}  // namespace tolm
