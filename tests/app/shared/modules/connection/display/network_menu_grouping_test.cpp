// Grouping of the network menu by network space: what is listed, the group order,
// the headers, their titles and the names of equally named enterprise networks.
#include "app/shared/modules/connection/display/network_menu_grouping.h"

#include <gtest/gtest.h>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"

namespace connection {
namespace {

// Builds a network from the fields that grouping reads. An empty space id also leaves the space
// name empty, which makes a plain network; otherwise the space is called "Space " plus its id.
NetworkInfo net(const std::string& id, int64_t nodes, const std::string& space = {}, const std::string& type = {},
                const std::string& creator = {}, const std::string& name = {}, const std::string& groupName = {}) {
  NetworkInfo n;
  n.set_id(id);
  n.set_name(name.empty() ? "Net " + id : name);
  n.set_availablenodecount(nodes);
  n.set_spaceid(space);
  n.set_spacename(space.empty() ? "" : "Space " + space);
  n.set_spacetype(type);
  n.set_spacecreator(creator);
  // With no group name the group id still becomes "g" while the shown group name stays empty, so a
  // test can have a network whose group has nothing to display.
  n.set_usergroup(groupName.empty() ? "g" : groupName);
  n.set_usergroupname(groupName);
  return n;
}

// Reduces the groups to their ids, keeping both the order of groups and the order inside each, so
// one comparison checks both.
std::vector<std::vector<std::string>> ids(const std::vector<std::vector<NetworkInfo>>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& n : g) out.back().push_back(n.id());
  }
  return out;
}

// Fixes host and translator to US English, because the title tests compare with English texts such
// as "System". The host pointer is cleared afterwards since it refers to a fixture member.
class GroupingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.applyLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    i18n::setLanguageHost(&host_);
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { i18n::setLanguageHost(nullptr); }
  i18n::MemoryLanguageHost host_;
};

TEST_F(GroupingTest, VisibilityKeysAndKinds) {
  // Of the two networks with zero nodes only space0 is dropped, because it belongs to a space;
  // plain0 has none and is kept in its place.
  const auto visible = filterVisibleNetworkMenuItems(
      {net("plain0", 0), net("space0", 0, "s1", "team"), net("space1", 1, "s1", "team"), net("plain1", 3)});
  ASSERT_EQ(visible.size(), 3u);  // a space network without nodes is hidden, a plain one stays
  EXPECT_EQ(visible[0].id(), "plain0");
  EXPECT_EQ(networkMenuSpaceKey(net("a", 1)), "system");
  // The key of a space is a JSON array, so a space whose id happened to be "system" would give
  // ["space","system"] and not merge with the plain networks under "system".
  EXPECT_EQ(networkMenuSpaceKey(net("a", 1, "s-1")), R"(["space","s-1"])");

  struct Case {
    std::string type;
    std::string creator;
    QString account;
    NetworkMenuSpaceKind kind;
  };
  using K = NetworkMenuSpaceKind;
  // The type is compared trimmed and without regard to case, but "sys-tem" shows that punctuation
  // is not removed. An enterprise type wins even when the creator is the account. For "personal",
  // the trimmed creator must equal the account, and an empty account matches nobody.
  const Case cases[] = {
      {"Organisation", "", "", K::enterprise}, {"organization", "", "", K::enterprise},
      {" Company ", "", "", K::enterprise},    {"TEAM", "", "", K::enterprise},
      {"enterprise", "me", "me", K::enterprise}, {"System", "", "", K::system},
      {"personal", " me ", "me", K::mine},     {"personal", "me", "", K::other},
      {"personal", "you", "me", K::other},     {"sys-tem", "", "", K::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.creator + "/" + c.account.toStdString());
    EXPECT_EQ(networkMenuSpaceKindOf(net("a", 1, "s", c.type, c.creator), c.account), c.kind);
  }
  EXPECT_EQ(networkMenuSpaceKindOf(net("a", 1, "", "team"), "me"), K::system);  // no space
}

TEST_F(GroupingTest, GroupOrderAndHeaders) {
  // Plain networks alone: one group, no header.
  auto plain = groupNetworkMenuItemsBySpace({net("p1", 1), net("p2", 0)});
  EXPECT_EQ(ids(plain), (std::vector<std::vector<std::string>>{{"p1", "p2"}}));
  EXPECT_FALSE(shouldShowNetworkSpaceHeaders(plain));
  EXPECT_FALSE(shouldShowNetworkSpaceHeaders({}));
  EXPECT_TRUE(groupNetworkMenuItemsBySpace({}).empty());

  // One space group alone still gets its header.
  EXPECT_TRUE(shouldShowNetworkSpaceHeaders(groupNetworkMenuItemsBySpace({net("x", 1, "o", "other")})));

  // Kinds in the order enterprise, mine, other, system; first appearance within a kind.
  const std::vector<NetworkInfo> list{net("p1", 1),
                                      net("sys", 1, "s0", "system"),
                                      net("o1", 1, "so", "personal", "you"),
                                      net("m1", 1, "sm", "personal", "me"),
                                      net("e1", 1, "se2", "team"),
                                      net("o2", 1, "so", "personal", "you"),
                                      net("e2", 1, "se1", "company"),
                                      net("p2", 1)};
  // Groups are collected by space key, then ordered by kind. Space se2 comes before se1 because e1
  // appears before e2 in the list, not because of the ids. o1 and o2 join although other networks
  // stand between them. The plain networks and space s0 are both of kind system but have different
  // keys, so they stay two groups, with p1 first.
  const auto groups = groupNetworkMenuItemsBySpace(list, "me");
  EXPECT_EQ(ids(groups), (std::vector<std::vector<std::string>>{
                             {"e1"}, {"e2"}, {"m1"}, {"o1", "o2"}, {"p1", "p2"}, {"sys"}}));
  EXPECT_TRUE(shouldShowNetworkSpaceHeaders(groups));
  // Without an account nothing is mine.
  EXPECT_EQ(ids(groupNetworkMenuItemsBySpace(list)).at(3), (std::vector<std::string>{"m1"}));  // after "other"
  // With no account m1 falls into the same kind as o1, and space so was seen first, so m1 moves
  // from index 2 to index 3.
  EXPECT_EQ(networkMenuSpaceKindOf(list[3], ""), NetworkMenuSpaceKind::other);
}

TEST_F(GroupingTest, TitlesAndNames) {
  EXPECT_EQ(networkMenuSpaceTitle(net("a", 1), NetworkMenuSpaceKind::system), "System");
  EXPECT_EQ(networkMenuSpaceTitle(net("a", 1, "s1", "team"), NetworkMenuSpaceKind::enterprise), "Space s1");
  // A space name made only of blanks counts as missing, so the title falls back to a generic text.
  NetworkInfo unnamed = net("a", 1, "s1", "team");
  unnamed.set_spacename("  ");
  EXPECT_EQ(networkMenuSpaceTitle(unnamed, NetworkMenuSpaceKind::other), "Network:");

  const auto sales = net("1", 1, "s", "team", "", "Office", "Sales");
  const auto research = net("2", 1, "s", "team", "", "Office", "Research");
  const auto noGroup = net("3", 1, "s", "team", "", "Office", "");
  // Three networks named "Office" share one enterprise space, so the group name is appended in
  // full-width parentheses to tell them apart. The third has no group name to append and keeps the
  // plain name.
  const std::vector<NetworkInfo> visible{sales, research, noGroup};
  EXPECT_EQ(networkMenuDisplayName(sales, visible), "Office（Sales）");
  EXPECT_EQ(networkMenuDisplayName(research, visible), "Office（Research）");
  EXPECT_EQ(networkMenuDisplayName(noGroup, visible), "Office");
  // Alone in its space, in another space, or in a space of another kind: the plain name.
  EXPECT_EQ(networkMenuDisplayName(sales, {sales}), "Office");
  EXPECT_EQ(networkMenuDisplayName(sales, {sales, net("4", 1, "t", "team", "", "Office", "Ops")}), "Office");
  // The names collide and the groups differ here too, but the space is personal, and the suffix is
  // given only in enterprise spaces.
  const auto otherKind = net("5", 1, "p", "personal", "", "Office", "Sales");
  EXPECT_EQ(networkMenuDisplayName(otherKind, {otherKind, net("6", 1, "p", "personal", "", "Office", "R")}),
            "Office");
}

}  // namespace
}  // namespace connection
