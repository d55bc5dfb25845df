// Menu heights, the list's first offset, the network menu's figures and spans, and
// the worked-out texts of the connection screen.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/screen/connection_menu_model.h"
#include "app/shared/modules/connection/screen/connection_screen_texts.h"
#include "app/shared/modules/connection/screen/selector_card_metrics.h"

namespace connection {
namespace {

// Builds n equal rows. The flag set to true marks an entry that counts as a row; the grouped list
// further down passes false for its space headers.
std::vector<MenuHeightEntry> rows(int n, double height = 53) { return std::vector<MenuHeightEntry>(n, {true, height}); }

// Desired height is the content, capped at the maximum, plus 17 of chrome, with the fraction
// dropped: min(720, 198) + 17 = 215, and 291.5 + 17 = 308.5 gives 308. The shown height also has
// to fit the limit less 55 for the rest of the card, so a card of 200 leaves 145.
TEST(SelectorMetrics, MenuHeights) {
  struct Case {
    const char* what;
    SelectorMenuSizing sizing;
    std::optional<double> limit;
    int desired;
    int shown;
  };
  // Stops are content heights that end in half a row. They matter once the desired height does not
  // fit: with 260 available, 238.5 + 17 = 255.5 fits and gives 255, with 250 the choice falls to
  // 185.5 + 17, giving 202, and with 150 no stop fits, so the menu takes the 150 as it is.
  const std::vector<double> stops{185.5, 238.5, 291.5};
  const Case cases[] = {
      {"3 rows of 36 with room", {108, 198, {}}, 1000, 125, 125},
      {"20 rows clamped, card limited to 200", {720, 198, {}}, 200, 215, 145},
      {"unbounded shows the desired height", {720, 198, {}}, std::nullopt, 215, 215},
      {"stops: tallest that fits 260", {400, 291.5, stops}, 55 + 260, 308, 255},
      {"stops: tallest that fits 250", {400, 291.5, stops}, 55 + 250, 308, 202},
      {"stops: none fits 150", {400, 291.5, stops}, 55 + 150, 308, 150},
      {"stops ignored when the desired height fits", {100, 291.5, stops}, 1000, 117, 117},
      {"no room at all", {108, 198, {}}, 40, 125, 0},
      {"empty menu keeps the chrome", {0, 198, {}}, 1000, 17, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(selectorMenuDesiredHeight(c.sizing), c.desired);
    // A limit below 55 leaves negative room, which has to come out as 0: 40 - 55 = -15 shows
    // nothing although 125 is desired.
    EXPECT_EQ(selectorMenuHeight(c.sizing, c.limit), c.shown);
  }
}

TEST(SelectorMetrics, MaxContentHeightAndInitialOffset) {
  // Two rows are fewer than the three asked for, so the full 106 is returned without a half row.
  EXPECT_DOUBLE_EQ(calculateMenuMaxContentHeight(rows(2), 3), 106);
  // A longer list shows half of the next row as a hint that it scrolls: 3.5 * 53 = 185.5.
  EXPECT_DOUBLE_EQ(calculateMenuMaxContentHeight(rows(5), 3), 185.5);
  // Headers add height but do not count towards the three rows: 32 + 53 + 53 + 32 + 53, then half
  // of the fourth row, 26.5, makes 249.5.
  std::vector<MenuHeightEntry> grouped{{false, 32}, {true, 53}, {true, 53}, {false, 32}, {true, 53}, {true, 53}};
  EXPECT_DOUBLE_EQ(calculateMenuMaxContentHeight(grouped, 3), 249.5);  // headers before a row count whole
  EXPECT_DOUBLE_EQ(calculateMenuMaxContentHeight({}, 3), 0);

  EXPECT_DOUBLE_EQ(initialMenuOffset(std::nullopt, 180, 720), 0);
  EXPECT_DOUBLE_EQ(initialMenuOffset(SelectedSpan{144, 36}, 180, 720), 0);  // ends exactly at the edge
  // The row's middle goes to the middle of the viewport: 360 + 18 - 90 = 288.
  EXPECT_DOUBLE_EQ(initialMenuOffset(SelectedSpan{360, 36}, 180, 720), 288);  // centred
  // Centring would ask for 684 + 18 - 90 = 612, but the last valid offset is 720 - 180 = 540.
  EXPECT_DOUBLE_EQ(initialMenuOffset(SelectedSpan{684, 36}, 180, 720), 540);  // never beyond the end
}

// An empty space leaves the space type empty too, which makes a plain network. Otherwise the
// network sits in a personal space created by "me", the account the span tests pass in.
NetworkInfo net(const std::string& id, const std::string& space = {}, const std::string& group = "g") {
  NetworkInfo n;
  n.set_id(id);
  n.set_name(id);
  n.set_usergroup(group);
  n.set_availablenodecount(1);
  n.set_spaceid(space);
  n.set_spacetype(space.empty() ? "" : "personal");
  n.set_spacecreator("me");
  return n;
}

ServiceNodeInfo node(const std::string& id) {
  ServiceNodeInfo n;
  n.set_id(id);
  return n;
}

TEST(SelectorMetrics, NetworkMenuFiguresAndSpans) {
  const std::vector<NetworkInfo> two{net("a", "s1"), net("b", "s1"), net("c", "s2"), net("d", "s2")};
  // Four rows of 53 and two space headers of 32 make 212 + 64 = 276.
  EXPECT_DOUBLE_EQ(networkMenuContentHeight(two), 276);
  EXPECT_DOUBLE_EQ(networkMenuContentHeightAt(two, 3), 249.5);
  // The first stop equals the three-row figure above. The later ones reach the end of this short
  // list, so they stay at the full 276 and the same value appears twice.
  EXPECT_EQ(networkMenuContentHeightStops(two), (std::vector<double>{249.5, 276, 276}));
  EXPECT_DOUBLE_EQ(networkMenuMaxContentHeight(two), 276);
  const std::vector<NetworkInfo> plain{net("a"), net("b"), net("c")};
  EXPECT_DOUBLE_EQ(networkMenuContentHeight(plain), 159);  // no header for plain networks alone

  // The span starts below the first header, its two rows and the second header, so the offset is
  // 170. Leaving a header out of this sum would scroll the list to the wrong place.
  EXPECT_EQ(networkMenuSelectedSpan(two, net("c", "s2"), "me"), (SelectedSpan{32 + 106 + 32, 53}));
  EXPECT_EQ(networkMenuSelectedSpan(two, net("c", "s2", "other"), "me"), std::nullopt);  // another user group
  EXPECT_EQ(networkMenuSelectedSpan(two, std::nullopt, "me"), std::nullopt);
  EXPECT_EQ(networkMenuSelectedSpan(plain, net("b"), ""), (SelectedSpan{53, 53}));

  NetworkInfo autoOn = net("n");
  autoOn.set_enableautoselect(true);
  const NetworkInfo autoOff = net("n");
  const std::vector<ServiceNodeInfo> nodes{node("x"), node("y"), node("z")};
  // Auto-select puts an extra row of 36 at the top, which moves the third node from 72 to 108.
  // Without it the "Auto" node has no row and therefore no span.
  EXPECT_EQ(nodeMenuSelectedSpan(nodes, node("z"), autoOn), (SelectedSpan{108, 36}));
  EXPECT_EQ(nodeMenuSelectedSpan(nodes, node("z"), autoOff), (SelectedSpan{72, 36}));
  EXPECT_EQ(nodeMenuSelectedSpan(nodes, node("Auto"), autoOn), (SelectedSpan{0, 36}));
  EXPECT_EQ(nodeMenuSelectedSpan(nodes, node("Auto"), autoOff), std::nullopt);
  EXPECT_EQ(nodeMenuSelectedSpan(nodes, node("gone"), autoOn), std::nullopt);
}

TEST(ConnectionScreenTexts, CountLabelsNamesSpeedsAndDurations) {
  // Trailing colons and blanks are removed before the count is added. The label's own text picks
  // the new colon, not the colon it came with: "Node：  " ends in a full-width one and still
  // becomes "Node: 3".
  const std::pair<QString, QString> counts[] = {
      {"Network:", "Network: 3"}, {"网络:", "网络：3"},    {"Network", "Network: 3"},
      {"网络：  ", "网络：3"},    {"Node：  ", "Node: 3"}, {"Access Center:", "Access Center: 3"},
  };
  for (const auto& [label, expected] : counts) EXPECT_EQ(buildCountLabel(label, 3), expected) << label.toStdString();
  EXPECT_EQ(buildCountLabel("Network", 0), "Network: 0");
  EXPECT_EQ(trimTrailingColon("a:b:"), "a:b");

  const std::pair<QString, QString> names[] = {
      {"  Tokyo ", "Tokyo"}, {"", "--"}, {"   ", "--"}, {"null", "--"}, {"NULL", "--"}, {"nullish", "nullish"}};
  for (const auto& [text, expected] : names) EXPECT_EQ(displayName(text), expected) << text.toStdString();

  using Split = std::pair<QString, QString>;
  EXPECT_EQ(splitTrafficSpeed("12 KB/s"), Split("12", "KB/s"));
  EXPECT_EQ(splitTrafficSpeed("12"), Split("12", ""));
  EXPECT_EQ(splitTrafficSpeed(" 12 "), Split(" 12 ", ""));  // kept exactly as given
  // Runs of blanks separate the parts: the first part is the figure, and the rest is joined by
  // single spaces into the unit.
  EXPECT_EQ(splitTrafficSpeed("1.5  MB  per s"), Split("1.5", "MB per s"));
  EXPECT_EQ(splitTrafficSpeed(""), Split("", ""));

  using namespace std::chrono;
  // Milliseconds are dropped rather than rounded, and hours grow past two digits instead of
  // wrapping into days.
  EXPECT_EQ(formatDuration(hours(3) + minutes(5) + seconds(9) + milliseconds(999)), "03:05:09");
  EXPECT_EQ(formatDuration(hours(100)), "100:00:00");
  EXPECT_EQ(stopwatchText(true, 0, 5'000), "00:00:00");
  EXPECT_EQ(stopwatchText(true, 9'000, 5'000), "00:00:00");  // in the future
  EXPECT_EQ(stopwatchText(false, 1'000, 5'000), "00:00:00");
  // 62,500 - 1,000 = 61,500 ms, which is 61 whole seconds. A start of 0, a start after now or a
  // false first argument all give zeros.
  EXPECT_EQ(stopwatchText(true, 1'000, 62'500), "00:01:01");

  EXPECT_EQ(tunnelLatencyText(false, 23), "23 ms");
  // Zero stands for no measurement, so it shows the placeholder; a true first argument hides even
  // a real figure of 80.
  EXPECT_EQ(tunnelLatencyText(false, 0), "-- ms");
  EXPECT_EQ(tunnelLatencyText(true, 80), "-- ms");
}

}  // namespace
}  // namespace connection
