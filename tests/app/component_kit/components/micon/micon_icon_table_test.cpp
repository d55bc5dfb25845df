/*
 * Checks the built-in icon table: its size and first names, that each document parses as SVG, and
 * that aliases lead to their targets. tableDocument() knows table names alone, while resolveSvg()
 * also follows aliases, so the tests compare the two.
 */
#include <string>

#include <gtest/gtest.h>

#include <QSvgRenderer>

#include "app/component_kit/components/micon/micon_icon_table.h"

namespace {

using tolm::micon::iconNames;
using tolm::micon::resolveSvg;
using tolm::micon::tableDocument;

TEST(MIconTable, HoldsNinetySevenValidDocumentsThatDeclareOneEm) {
  const auto names = iconNames();
  ASSERT_EQ(names.size(), 97u);
  EXPECT_EQ(names[0], "QR");
  EXPECT_EQ(names[1], "account");
  EXPECT_EQ(names[2], "add");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto document = tableDocument(name);
    ASSERT_TRUE(document.has_value());
    // The length is passed along, so the copy does not depend on a terminating zero.
    const QByteArray bytes(document->data(), static_cast<qsizetype>(document->size()));
    EXPECT_TRUE(bytes.contains("width='1em'")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("height='1em'"));
    QSvgRenderer renderer(bytes);
    EXPECT_TRUE(renderer.isValid());
    // An empty view box would leave the drawing without an area to scale from.
    EXPECT_FALSE(renderer.viewBoxF().isEmpty());
  }
}

TEST(MIconTable, HasEveryNameTheKitAndTheButtonSetAskFor) {
  // Names that callers ask for by text; renaming one in the table would otherwise go unnoticed
  // until it is drawn.
  for (const char* name :
       {"loading", "eyes", "eyesClose", "china", "usa", "rightCircle", "account", "addCircle",
        "admin", "alarm", "arrowFill", "chartBar", "confirm", "deleteCircle", "add", "close",
        "search", "delete", "edit", "save", "download", "upload"}) {
    EXPECT_TRUE(tableDocument(name).has_value()) << name;
  }
}

TEST(MIconTable, AliasesResolveToTheirTargets) {
  EXPECT_EQ(resolveSvg("cn"), tableDocument("china"));
  EXPECT_EQ(resolveSvg("us"), tableDocument("usa"));
  EXPECT_EQ(resolveSvg("right_circle"), tableDocument("rightCircle"));
  // An alias is no entry of its own, so it does not add to the count of 97.
  EXPECT_FALSE(tableDocument("cn").has_value());
  EXPECT_FALSE(resolveSvg("noSuchIcon").has_value());
  EXPECT_FALSE(resolveSvg("Add").has_value());  // names are case-sensitive
}

}  // namespace
