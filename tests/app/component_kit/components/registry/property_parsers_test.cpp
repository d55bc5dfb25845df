/*
 * Pins how loosely typed JSON property values turn into typed component inputs. The `props`
 * helpers are exercised first, since they set the basic rules for trimming, number reading and
 * refusal. `PreviewPayload` is then checked for how a property and its default combine, and last
 * the button, menu, tabs, modal and switch parsers are fed whole values. For buttons and menus,
 * `withPreviewSamples` takes the parsed items and overlays icon and status or tone lists by
 * position. The tests share no state, so each one can be changed alone.
 */
#include "app/component_kit/components/registry/property_parsers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/component_kit/components/registry/component_builders.h"
#include "app/component_kit/components/registry/preview_payload.h"

namespace tolm {
namespace {

TEST(PropertyRules, TextFlagIntegerSizeListSlot) {
  // `text` keeps surrounding spaces, while `optText` trims and reports a blank result as absent;
  // null gives "" from the first and `nullopt` from the second.
  EXPECT_EQ(props::text(Json()), "");
  EXPECT_EQ(props::text(" a "), " a ");
  EXPECT_EQ(props::text(12), "12");
  EXPECT_EQ(props::optText("  x "), "x");
  EXPECT_EQ(props::optText("   "), std::nullopt);
  EXPECT_EQ(props::optText(Json()), std::nullopt);

  // Only boolean true or the trimmed, lower-case word "true" counts, so "TRUE" and the number 1
  // are both false.
  for (const auto& [value, flag] : std::vector<std::pair<Json, bool>>{
           {true, true}, {" true ", true}, {"TRUE", false}, {1, false}, {false, false}, {Json(), false}}) {
    EXPECT_EQ(props::flagTrue(value), flag) << value.dump();
  }
  // Fractions are cut towards zero (-2.5 gives -2), but only for JSON numbers: the string "4.2" is
  // refused, not read as 4.
  for (const auto& [value, integer] : std::vector<std::pair<Json, std::optional<long long>>>{
           {3, 3}, {3.9, 3}, {-2.5, -2}, {" 42 ", 42}, {"4.2", std::nullopt}, {"x", std::nullopt}, {Json(), std::nullopt}}) {
    EXPECT_EQ(props::integer(value), integer) << value.dump();
  }
  // A size may have text around its number, so "24px" and "px8" both parse. It must also be
  // positive: 0 and "-3" give no size.
  for (const auto& [value, size] : std::vector<std::pair<Json, std::optional<double>>>{
           {24, 24.0}, {"24px", 24.0}, {" 12.5 ", 12.5}, {"px8", 8.0}, {0, std::nullopt}, {"-3", std::nullopt},
           {"big", std::nullopt}, {Json(), std::nullopt}}) {
    EXPECT_EQ(props::size(value), size) << value.dump();
  }
  // A null element becomes "" instead of being dropped, so the other entries keep their positions.
  EXPECT_EQ(props::textList(Json::parse(R"(["a", 1, null])")), (std::vector<std::string>{"a", "1", ""}));
  EXPECT_TRUE(props::textList("a,b").empty());
  EXPECT_TRUE(props::boxSlot("box"));
  EXPECT_FALSE(props::boxSlot(" box"));
  EXPECT_FALSE(props::boxSlot(true));
}

TEST(PropertyRules, IntegersSaturateAndClampInsteadOfWrapping) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // A JSON number beyond the 64-bit range stops at the nearest limit, and so does an over-long
  // digit string. "1e19" as a string is refused because exponent notation is not accepted in text,
  // and NaN has no integer value.
  for (const auto& [value, integer] : std::vector<std::pair<Json, std::optional<long long>>>{
           {4294967297LL, 4294967297LL}, {1e19, kMax}, {-1e19, kMin}, {18446744073709551615ULL, kMax},
           {"99999999999999999999", kMax}, {" -99999999999999999999 ", kMin}, {"1e19", std::nullopt},
           {std::nan(""), std::nullopt}}) {
    EXPECT_EQ(props::integer(value), integer) << value.dump();
  }
  // The clamp must happen before narrowing to `int`. 4294967297 is 2^32 + 1, which cut to 32 bits
  // would be 1 and look like a valid result; the expected 64 exposes that mistake. Likewise
  // 2147483648 would turn negative and clamp to 1.
  for (const auto& [value, clamped] : std::vector<std::pair<Json, std::optional<int>>>{
           {4294967297LL, 64}, {"2147483648", 64}, {-5, 1}, {7, 7}, {1e300, 64}, {"x", std::nullopt}}) {
    EXPECT_EQ(props::integerIn(value, 1, 64), clamped) << value.dump();
  }
  // Sizes have an upper bound too, but past it the value is rejected, not clamped as integers are:
  // 16384 is still accepted and 1e9 is not.
  EXPECT_EQ(props::size(1e9), std::nullopt);
  EXPECT_EQ(props::size("16384px"), 16384.0);
}

TEST(PreviewPayload, DefaultsFillAbsentOrNullProperties) {
  PreviewPayload payload;
  payload.props = Json::parse(R"({"a": 1, "b": null})");
  // The defaults come in two shapes: a bare value ("c") or an object whose "value" member is
  // unwrapped ("b"). An object without that member ("d") yields null, the same as a name found in
  // neither map ("e").
  payload.propDefaults = Json::parse(R"({"a": 9, "b": {"value": "bee"}, "c": "sea", "d": {"other": 1}})");
  EXPECT_EQ(payload.propOrDefault("a"), 1);
  EXPECT_EQ(payload.propOrDefault("b"), "bee");
  EXPECT_EQ(payload.propOrDefault("c"), "sea");
  EXPECT_TRUE(payload.propOrDefault("d").is_null());
  EXPECT_TRUE(payload.propOrDefault("e").is_null());
}

TEST(ButtonSetParsers, DataStatusAndSamples) {
  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back("B" + std::to_string(i));
  // A list is cut to ten buttons, so the last two of the twelve are dropped.
  EXPECT_EQ(parseButtonSetData(twelve).size(), 10u);
  EXPECT_TRUE(parseButtonSetData("   ").empty());
  ASSERT_EQ(parseButtonSetData("OK").size(), 1u);
  EXPECT_EQ(parseButtonSetData("OK")[0].text, "OK");
  // A bare number is no button data, although a number inside a list becomes a button with that
  // number as its text, as the 7 below does.
  EXPECT_TRUE(parseButtonSetData(5).empty());

  const auto items = parseButtonSetData(Json::parse(R"([
    {"semanticIdentifier": " common.ok ", "value": "Go", "icon": " add ", "status": "Disabled",
     "width": "120px", "maxLines": "2", "overflow": " ellipsis "},
    {"text": "T", "value": "V", "maxLines": 3},
    7
  ])"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].semanticIdentifier, "common.ok");
  // "value" is only the fallback for "text": the first item has no "text" and shows "Go", while
  // the second has both and shows "T".
  EXPECT_EQ(items[0].text, "Go");
  EXPECT_EQ(items[0].icon, "add");
  EXPECT_EQ(items[0].status, MButtonStatus::disabled);
  EXPECT_EQ(items[0].width, "120px");
  EXPECT_EQ(items[0].height, std::nullopt);
  EXPECT_EQ(items[0].maxLines, 2);
  EXPECT_EQ(items[0].overflow, "ellipsis");
  EXPECT_EQ(items[1].text, "T");
  EXPECT_EQ(items[1].maxLines, 3);
  EXPECT_EQ(items[2].text, "7");

  EXPECT_EQ(parseMButtonStatus(" LOADING "), MButtonStatus::loading);
  EXPECT_EQ(parseMButtonStatus("normal"), MButtonStatus::normal);
  EXPECT_EQ(parseMButtonStatus(Json()), MButtonStatus::normal);

  // Samples are matched to items by index. An empty string leaves its item unchanged, and so does
  // a sample argument that is not a list or is too short to reach the item.
  const auto sampled = withPreviewSamples(parseButtonSetData(Json::parse(R"(["A", "B"])")), Json(),
                                          Json::parse(R"(["", "loading"])"));
  EXPECT_EQ(sampled[0].status, MButtonStatus::normal);
  EXPECT_EQ(sampled[1].status, MButtonStatus::loading);
  const auto iconed = withPreviewSamples(parseButtonSetData(Json::parse(R"(["A", "B"])")),
                                         Json::parse(R"(["add"])"), "not a list");
  EXPECT_EQ(iconed[0].icon, "add");
  EXPECT_EQ(iconed[1].icon, std::nullopt);
}

TEST(MenuParsers, ItemsSamplesAndFallbackOptions) {
  const auto options = parseMenuItems(Json::parse(R"({"items": [
    "Plain",
    {"label": "Remove", "value": "rm", "tone": " Danger ", "icon": "delete", "semanticIdentifier": "menu.rm"},
    {"text": "Only text"},
    {"value": "only-value"},
    {"label": "", "value": ""},
    42
  ]})"));
  ASSERT_EQ(options.size(), 4u);  // the empty option and the number (an empty map) are dropped
  EXPECT_EQ(options[0], (MPopupMenuOption{.label = "Plain", .value = "Plain"}));
  EXPECT_EQ(options[1], (MPopupMenuOption{.label = "Remove", .value = "rm", .icon = "delete",
                                          .tone = MPopupMenuItemTone::danger, .semanticIdentifier = "menu.rm"}));
  // Label and value fill in for each other: "text" serves as both when neither is given, and a
  // lone "value" is also shown as the label.
  EXPECT_EQ(options[2].label, "Only text");
  EXPECT_EQ(options[2].value, "Only text");
  EXPECT_EQ(options[3].label, "only-value");
  // An empty list, a non-list and a missing "items" all lead to the same three sample options, so
  // a preview menu is not empty.
  for (const Json& props : {Json::parse(R"({"items": []})"), Json::parse(R"({"items": "a,b"})"), Json::object()}) {
    const auto samples = parseMenuItems(props);
    ASSERT_EQ(samples.size(), 3u) << props.dump();
    EXPECT_EQ(samples[2].label, "选项3");
    EXPECT_EQ(samples[2].value, "option3");
  }
  // The overlay also works on the fallback options; the third one gains a tone and keeps its
  // label.
  const auto sampled = withPreviewSamples(parseMenuItems(Json::object()), Json::parse(R"(["", "add"])"),
                                          Json::parse(R"([null, null, "danger"])"));
  EXPECT_EQ(sampled[0].icon, std::nullopt);
  EXPECT_EQ(sampled[1].icon, "add");
  EXPECT_EQ(sampled[2].tone, MPopupMenuItemTone::danger);
  EXPECT_EQ(sampled[2].label, "选项3");
}

TEST(TabsModalSwitchParsers, Tables) {
  // Both the full-width and the ASCII comma separate labels, and empty pieces are dropped, so ",,"
  // adds no blank tab.
  EXPECT_EQ(parseTabsLabels(Json(std::string("A，B,,C"))), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(parseTabsLabels(Json::parse(R"([" x ", "", null, 3])")), (QStringList{"x", "3"}));
  EXPECT_TRUE(parseTabsLabels(Json()).isEmpty());
  EXPECT_TRUE(parseTabsLabels("  ").isEmpty());

  EXPECT_EQ(parseModalSize("320px"), 320);
  EXPECT_EQ(parseModalSize(" 320 PX "), 320);
  EXPECT_EQ(parseModalSize(280), 280);
  // "100%" and "double.infinity" mean unbounded and give infinity, whereas "auto" and units such
  // as "50vw" give no size at all.
  EXPECT_TRUE(std::isinf(*parseModalSize("100%")));
  EXPECT_TRUE(std::isinf(*parseModalSize("double.infinity")));
  EXPECT_EQ(parseModalSize("auto"), std::nullopt);
  EXPECT_EQ(parseModalSize("50vw"), std::nullopt);
  EXPECT_EQ(parseModalSize(Json()), std::nullopt);

  // Case matters here, unlike in `parseMButtonStatus`: "Disabled" is unknown and falls back to
  // "normal". Spaces are still trimmed, and "loading" maps to "disabled".
  EXPECT_EQ(parseMSwitchStatus("Disabled"), "normal");
  EXPECT_EQ(parseMSwitchStatus(" loading "), "disabled");
  EXPECT_EQ(parseMSwitchStatus("disabled"), "disabled");
}

}  // namespace
}  // namespace tolm
