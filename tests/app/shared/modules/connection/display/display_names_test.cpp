/*
 * Checks how a name or description is picked from language-keyed entries for the current locale,
 * with the device locale as second choice, and which strings may be shown as a name. The fixture
 * installs an in-memory language host that the resolvers consult, so a test sets the locale before
 * it resolves anything.
 */
#include "app/shared/modules/connection/display/display_names.h"

#include <gtest/gtest.h>

#include "app/shared/common/i18n/language_host.h"

namespace connection {
namespace {

class DisplayNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::setLanguageHost(&host_); }
  // The global host pointer refers to a member of the fixture, so it is cleared before that member
  // is destroyed.
  void TearDown() override { i18n::setLanguageHost(nullptr); }
  // Omitting the device locale clears it, so a value set by one table row does not leak into the
  // next.
  void useLocale(std::optional<QLocale> current, std::optional<QLocale> device = std::nullopt) {
    host_.current = current;
    host_.device = device;
  }
  i18n::MemoryLanguageHost host_;
};

// Names and descriptions treat blanks differently. With ZH="  " before zh="北京节点", the name skips
// the blank entry and gives "北京节点", while the description stops at the first matching entry and
// gives "".
TEST_F(DisplayNamesTest, NamesAndDescriptionsFollowTheLanguage) {
  struct Case {
    const char* what;
    std::optional<QLocale> current;
    std::optional<QLocale> device;
    NameEntries entries;
    QString name;
    QString description;
  };
  const QLocale zh(QLocale::Chinese, QLocale::China);
  const Case cases[] = {
      {"blank upper-case entry before a lower-case one", zh, std::nullopt,
       {{"ZH", "   "}, {"zh", "北京节点"}}, "北京节点", ""},
      {"blanks of a name kept, of a description trimmed", zh, std::nullopt,
       {{"zh", "  上海  "}}, "  上海  ", "上海"},
      {"no entry for the language", zh, std::nullopt, {{"en", "Tokyo"}}, "plain", ""},
      {"empty map", zh, std::nullopt, {}, "plain", ""},
      {"no locale at all", std::nullopt, std::nullopt, {{"zh", "北京"}}, "plain", ""},
      {"device locale when the application has none", std::nullopt, QLocale(QLocale::English),
       {{"zh", "北京"}, {"En", "Beijing"}}, "Beijing", "Beijing"},
      {"deprecated code iw read as he", QLocale(QStringLiteral("iw")), std::nullopt,
       {{"he", "שלום"}}, "שלום", "שלום"},
      {"a blank description still answers (empty)", zh, std::nullopt, {{"zh", "  "}, {"ZH", "late"}}, "late", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    useLocale(c.current, c.device);
    EXPECT_EQ(resolveNetworkDisplayName(c.entries, "plain"), c.name);
    EXPECT_EQ(resolveNetworkDescription(c.entries), c.description);
  }
}

// Protobuf maps have no defined iteration order, so the result must come from sorted keys: "ZH"
// sorts before "zh", and wins as soon as it is not blank.
TEST_F(DisplayNamesTest, ManagerMapsAreWalkedInKeyOrder) {
  useLocale(QLocale(QLocale::Chinese, QLocale::China));
  NetworkInfo network;
  network.set_name("plain");
  (*network.mutable_displaynames())["zh"] = "lower";
  (*network.mutable_displaynames())["ZH"] = " ";
  (*network.mutable_descriptions())["zh"] = "  about  ";
  EXPECT_EQ(localizedName(network), "lower");
  EXPECT_EQ(resolveNetworkDescription(network.descriptions()), "about");
  (*network.mutable_displaynames())["ZH"] = "upper";
  EXPECT_EQ(localizedName(network), "upper");

  ServiceNodeInfo node;
  node.set_name("node-plain");
  EXPECT_EQ(localizedName(node), "node-plain");
}

TEST_F(DisplayNamesTest, UsableNamesNeverShowAnIdNullOrDashes) {
  EXPECT_FALSE(isUsableDisplayName("  "));
  EXPECT_FALSE(isUsableDisplayName(" NuLL "));
  EXPECT_TRUE(isUsableDisplayName("--"));  // usable, but never a first usable name

  // Null, the id itself, dashes, "null" and a blank are passed over in turn; the first survivor is
  // returned trimmed.
  EXPECT_EQ(firstUsableDisplayName("n1", {std::nullopt, QString("n1"), QString("--"), QString("null"),
                                          QString(" "), QString("  Tokyo ")}),
            "Tokyo");
  // The id is recognised even with blanks around it.
  EXPECT_EQ(firstUsableDisplayName("n1", {QString(" n1 "), QString("--")}), std::nullopt);
  EXPECT_EQ(firstUsableDisplayName("n1", {}), std::nullopt);
}

}  // namespace
}  // namespace connection
