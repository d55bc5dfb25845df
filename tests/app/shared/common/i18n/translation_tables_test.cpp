// Checks over the shipped table files: both languages hold the same keys in the
// same groups, every text is there, and placeholders agree between languages.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <map>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/placeholders.h"
#include "app/shared/common/i18n/translation_file.h"

namespace i18n {
namespace {

ParsedTranslationFile readSourceTable(const char* tag) {
  QFile file(QStringLiteral(ORBELAN_TRANSLATION_TABLE_DIR "/%1.lang").arg(QLatin1String(tag)));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << tag;
  return parseTranslationFile(file.readAll());
}

class TableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    en = readSourceTable("en_US");
    zh = readSourceTable("zh_CN");
    ASSERT_TRUE(en.error.isEmpty()) << en.errorLine << " " << en.error.toStdString();
    ASSERT_TRUE(zh.error.isEmpty()) << zh.errorLine << " " << zh.error.toStdString();
    enTable = assembleTable(en.entries);
    zhTable = assembleTable(zh.entries);
  }
  ParsedTranslationFile en, zh;
  TranslationTable enTable, zhTable;
};

QSet<QString> keysOf(const TranslationTable& table) {
  QSet<QString> keys;
  for (auto it = table.cbegin(); it != table.cend(); ++it) keys.insert(it.key());
  return keys;
}

TEST_F(TableFiles, BothLanguagesHaveEveryKey) {
  const QSet<QString> enKeys = keysOf(enTable);
  const QSet<QString> zhKeys = keysOf(zhTable);
  for (const QString& key : enKeys - zhKeys) ADD_FAILURE() << "only English: " << key.toStdString();
  for (const QString& key : zhKeys - enKeys) ADD_FAILURE() << "only Chinese: " << key.toStdString();
  EXPECT_EQ(enKeys.size(), 1276);
}

TEST_F(TableFiles, NoTextIsEmptyButTheClosingWordThatEnglishLacks) {
  for (const auto& [label, parsed] : {std::pair{"en", &en}, std::pair{"zh", &zh}}) {
    for (const auto& entry : parsed->entries) {
      if (QLatin1String(label) == QLatin1String("en") && entry.key == QLatin1String("privacyCheckIntroOnEnd")) {
        EXPECT_TRUE(entry.text.isEmpty());
        continue;
      }
      EXPECT_FALSE(entry.text.trimmed().isEmpty()) << label << " " << entry.key.toStdString();
    }
  }
  EXPECT_EQ(zhTable.value(QStringLiteral("privacyCheckIntroOnEnd")), QStringLiteral("上"));
}

TEST_F(TableFiles, PlaceholdersMatchBetweenLanguages) {
  for (auto it = enTable.cbegin(); it != enTable.cend(); ++it) {
    const QString zhText = zhTable.value(it.key());
    QStringList enNames = placeholderNames(it.value());
    QStringList zhNames = placeholderNames(zhText);
    enNames.sort();
    zhNames.sort();
    enNames.removeDuplicates();
    zhNames.removeDuplicates();
    EXPECT_EQ(enNames, zhNames) << it.key().toStdString();
    EXPECT_EQ(it.value().count(QLatin1String("%s")), zhText.count(QLatin1String("%s"))) << it.key().toStdString();
    // Chinese texts hold no leftover English placeholder forms like "{x}".
    EXPECT_FALSE(zhText.contains(QRegularExpression(QStringLiteral("\\{[A-Za-z]+\\}")))) << it.key().toStdString();
  }
  EXPECT_EQ(enTable.value(QStringLiteral("downloadPlatformUnavailableTip")).count(QLatin1String("%s")), 1);
  EXPECT_EQ(enTable.value(QStringLiteral("downloadStoreUnavailableTip")).count(QLatin1String("%s")), 1);
}

// Group by group the keys agree, except where one language places a key elsewhere.
TEST_F(TableFiles, GroupsHoldTheSameKeysInBothLanguages) {
  auto byGroup = [](const ParsedTranslationFile& parsed) {
    std::map<int, QSet<QString>> groups;
    for (const auto& entry : parsed.entries) groups[entry.group].insert(entry.key);
    return groups;
  };
  auto enGroups = byGroup(en);
  auto zhGroups = byGroup(zh);
  std::vector<int> order;
  for (const auto& [group, keys] : enGroups) order.push_back(group);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 40, 41, 42, 45, 46, 47, 48, 49, 51, 52, 53}));

  const QString slow = QStringLiteral("networkSlowRetryLater");
  EXPECT_TRUE(enGroups[2].contains(slow));
  EXPECT_TRUE(zhGroups[5].contains(slow));
  enGroups[2].remove(slow);
  zhGroups[5].remove(slow);
  const QSet<QString> englishOnlyRepeats{QStringLiteral("privacyCheckGroupIdentityTitle"),
                                         QStringLiteral("privacyCheckGroupProtectionsTitle")};
  EXPECT_EQ(enGroups[12] - zhGroups[12], englishOnlyRepeats);
  enGroups[12] -= englishOnlyRepeats;
  for (const auto& [group, keys] : enGroups) EXPECT_EQ(keys, zhGroups[group]) << "group " << group;
}

TEST_F(TableFiles, KeysDefinedTwice) {
  auto repeats = [](const ParsedTranslationFile& parsed) {
    QHash<QString, int> seen;
    for (const auto& entry : parsed.entries) ++seen[entry.key];
    int twice = 0;
    for (int count : seen) twice += count > 1 ? 1 : 0;
    return twice;
  };
  // Group 20 words two sign-in keys anew, group 40 fifteen keys of the settings screens and
  // the dialog gallery, group 41 feedback keys (one, "check", also in group 40), group 42
  // seven notice and network-space keys, group 46 the MFA authenticator tab, group 47 ten
  // account-security keys, group 48 the feedback list and devices page, group 49 five
  // connection-screen keys, group 51 the security-key wording of two passkey hints, group 52
  // eight keys of the manager-address screen and the invitation dialog.
  EXPECT_EQ(repeats(en), 168);
  EXPECT_EQ(repeats(zh), 166);
}

TEST_F(TableFiles, ResourceCopiesAreTheSourceFiles) {
  const TranslationTables shipped = Languages::keys();
  EXPECT_EQ(shipped.value(QStringLiteral("en_US")), enTable);
  EXPECT_EQ(shipped.value(QStringLiteral("zh_CN")), zhTable);
}

TEST(TranslationFile, ParsesEscapesBlanksAndRepeats) {
  const QByteArray text =
      "# header\n"
      "[group 1]\n"
      "a \"one\"\n"
      "b \" lead and trail \"\n"
      "\n"
      "[group 2]\n"
      "a \"say \\\"hi\\\"\\nback\\\\slash\"\n"
      "empty \"\"\n";
  const auto parsed = parseTranslationFile(text);
  ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(parsed.entries[2].group, 2);
  const auto table = assembleTable(parsed.entries);
  EXPECT_EQ(table.value("a"), QStringLiteral("say \"hi\"\nback\\slash"));
  EXPECT_EQ(table.value("b"), QStringLiteral(" lead and trail "));
  EXPECT_EQ(table.value("empty"), QString());
}

TEST(TranslationFile, RejectsMalformedLines) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"a \"x\"\n", 1},                       // entry before any group
      {"[group 2]\n[group 1]\n", 2},          // groups out of order
      {"[group 1]\nlonely\n", 2},             // no text
      {"[group 1]\na \"open\n", 2},           // unterminated
      {"[group 1]\na \"bad \\t\"\n", 2},      // unknown escape
      {"[group 1]\na \"x\" trailing\n", 2},   // text after the quote
      {"[grp 1]\n", 1},                       // bad header
  };
  for (const auto& [text, line] : cases) {
    const auto parsed = parseTranslationFile(QByteArray(text));
    EXPECT_FALSE(parsed.error.isEmpty()) << text;
    EXPECT_EQ(parsed.errorLine, line) << text;
  }
}

}  // namespace
}  // namespace i18n
