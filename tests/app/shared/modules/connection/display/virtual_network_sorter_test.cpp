/*
 * Checks the order in which nodes and networks are listed: by a pinyin key of the shown name, then
 * by the name itself, then by id, with networks that have nodes ahead of those without. The
 * fixture supplies an English language host and a text lookup, since a shown name may be a
 * localized entry or a translation key.
 */
#include "app/shared/modules/connection/display/virtual_network_sorter.h"

#include <gtest/gtest.h>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/display/pinyin_key.h"

namespace connection {
namespace {

ServiceNodeInfo node(const std::string& id, const std::string& name) {
  ServiceNodeInfo n;
  n.set_id(id);
  n.set_name(name);
  return n;
}

NetworkInfo network(const std::string& id, const std::string& name, int64_t nodes) {
  NetworkInfo n;
  n.set_id(id);
  n.set_name(name);
  n.set_availablenodecount(nodes);
  return n;
}

std::vector<std::string> ids(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id());
  return out;
}

class SorterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.current = QLocale(QLocale::English);
    i18n::setLanguageHost(&host_);
    // Unknown keys come back unchanged, so ordinary names pass through the lookup as they are;
    // only one key has a translation.
    appui::setTextLookup([](const QString& key) {
      return key == QLatin1String("net.key.tokyo") ? QStringLiteral("东京") : key;
    });
  }
  void TearDown() override {
    appui::setTextLookup(nullptr);
    i18n::setLanguageHost(nullptr);
  }
  i18n::MemoryLanguageHost host_;
};

TEST(PinyinKeyTest, KeysOfMixedTexts) {
  struct Case {
    QString text;
    QString key;
  };
  // Keys are trimmed and lower-cased, and digits and dashes are kept, so Chinese and Latin names
  // can be compared in one sequence.
  const Case cases[] = {
      {" Beijing ", "beijing"},
      {"北京", "beijing"},
      {"東京", "dongjing"},    // traditional, converted first
      {"香港-01", "xianggang-01"},
      {"行长重", "xingchangzhong"},  // the reading of highest weight
      {"ｘ🙂", "ｘ🙂"},               // no pinyin: kept
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pinyinSortKey(c.text), c.key) << c.text.toStdString();
}

TEST_F(SorterTest, NodesSortByPinyinThenNameThenId) {
  struct Case {
    const char* what;
    std::vector<ServiceNodeInfo> nodes;
    std::vector<std::string> order;
  };
  // Later criteria act only on equal keys. 东京 and 東京 both give "dongjing", and U+4E1C is below
  // U+6771, so "s" precedes "t". "Same" precedes "same" because upper-case S has the lower code
  // unit, which leaves the id to order "a" and "b".
  const Case cases[] = {
      {"Beijing and 北京 share a key; code units decide", {node("cn", "北京"), node("en", "Beijing")}, {"en", "cn"}},
      {"Chinese and Latin interleave",
       {node("s", "上海"), node("t", "Tokyo"), node("b", "北京"), node("a", "Amsterdam")},
       {"a", "b", "s", "t"}},
      {"traditional and simplified writing of one name",
       {node("t", "東京"), node("s", "东京"), node("d", "Dallas")}, {"d", "s", "t"}},
      {"ties by id", {node("b", "Same"), node("a", "Same"), node("c", "same")}, {"a", "b", "c"}},
      {"a name that is a translation key sorts by its translation",
       {node("k", "net.key.tokyo"), node("e", "Edinburgh"), node("d", "Dublin")}, {"k", "d", "e"}},
      {"characters without pinyin stay as they are",
       {node("z", "zulu"), node("e", "🙂"), node("a", "alpha")}, {"a", "z", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy taken before sorting, to compare with the argument afterwards.
    const auto input = c.nodes;
    EXPECT_EQ(ids(VirtualNetworkSorter::sortServiceNodes(c.nodes)), c.order);
    EXPECT_EQ(ids(c.nodes), ids(input));  // the argument is left alone
  }
}

TEST_F(SorterTest, NetworksWithNodesComeFirst) {
  EXPECT_EQ(ids(VirtualNetworkSorter::sortNetworks({network("b", "b", 0), network("a", "a", 0), network("c", "c", 2)})),
            (std::vector<std::string>{"c", "a", "b"}));
  // The shown name is the localized one.
  NetworkInfo renamed = network("x", "zzz", 1);
  (*renamed.mutable_displaynames())["en"] = "Alpha";
  // Keys are "alpha", "beijing" and "mid". Having three nodes instead of one gives no advantage:
  // only none versus some matters.
  EXPECT_EQ(ids(VirtualNetworkSorter::sortNetworks({network("m", "Mid", 1), renamed, network("n", "北京", 3)})),
            (std::vector<std::string>{"x", "n", "m"}));
}

}  // namespace
}  // namespace connection
