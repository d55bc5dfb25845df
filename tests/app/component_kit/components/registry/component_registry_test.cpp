/*
 * Feeds JSON properties, typed objects and callbacks through the component registry and checks
 * what the resulting widgets hold. A payload names a component, build() finds its factory, and the
 * result carries either a widget or an error text. Much of the checking concerns tolerant parsing:
 * strings, wrong types, blanks and extreme numbers must end as defaults or clamped values. Other
 * tests cover registration order, slot widgets, the wrappers, and the sizes of widgets built from
 * unusable lengths.
 */
#include "app/component_kit/components/registry/component_registry.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <limits>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/components/registry/slot_placeholder.h"
#include "app/component_kit/components/registry/tolm_wrappers.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Builds `name` from `props` through the default registry; fails the test when
// nothing or a widget of another type comes back.
template <class T>
std::unique_ptr<T> built(const std::string& name, Json props = Json::object(),
                         std::map<std::string, std::any> objects = {}) {
  PreviewPayload payload;
  payload.componentName = name;
  payload.props = std::move(props);
  payload.objects = std::move(objects);
  ComponentBuild result = createDefaultComponentRegistry().build(payload);
  EXPECT_TRUE(result) << name << ": " << result.error;
  auto* typed = dynamic_cast<T*>(result.widget.get());
  EXPECT_NE(typed, nullptr) << name;
  // Ownership moves to the returned pointer only if the cast worked. Otherwise the result keeps
  // the widget and deletes it, and the caller gets null.
  if (typed) result.widget.release();
  return std::unique_ptr<T>(typed);
}

TEST(ComponentRegistry, RegistersTheKitsComponentsInOrder) {
  const std::vector<std::string> expected = {"MButtonSet", "MModal",     "MPolicyRow", "MListRow",
                                             "MTabs",      "MCodeInput", "MInput",     "MStateView",
                                             "MPopupMenu", "MSpinner",   "MSwitch",    "MIcon"};
  // The comparison covers the order as well as the set of names, so a new component must be added
  // here at the position where it is registered.
  EXPECT_EQ(createDefaultComponentRegistry().names(), expected);
}

TEST(ComponentRegistry, EveryRegisteredNameBuildsFromAnEmptyPayload) {
  const ComponentRegistry registry = createDefaultComponentRegistry();
  for (const std::string& name : registry.names()) {
    PreviewPayload payload;
    payload.componentName = name;
    ComponentBuild result = registry.build(payload);
    EXPECT_TRUE(result) << name;
    EXPECT_TRUE(result.error.empty()) << name;
  }
}

TEST(ComponentRegistry, UnknownNameIsReportedNotBuilt) {
  PreviewPayload payload;
  // Close to the registered "MButtonSet", so this also shows that names are matched in full and
  // not by prefix.
  payload.componentName = "MButton";
  ComponentBuild result = createDefaultComponentRegistry().build(payload);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, "Component \"MButton\" is not registered.");
}

TEST(ComponentRegistry, ASecondRegistrationReplacesTheFirstInPlace) {
  ComponentRegistry registry;
  registry.registerComponent("A", [](const PreviewPayload&) { return new QWidget; });
  registry.registerComponent("B", [](const PreviewPayload&) { return new QWidget; });
  registry.registerComponent("A", [](const PreviewPayload&) {
    auto* widget = new QWidget;
    widget->setObjectName("second");
    return widget;
  });
  // The second "A" keeps the first one's place: the order stays A, B and does not become B, A,
  // while building uses the newer factory.
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"A", "B"}));
  PreviewPayload payload;
  payload.componentName = "A";
  EXPECT_EQ(registry.build(payload).widget->objectName(), "second");
}

// A value that cannot be used must neither fail the build nor reach the component. Even the string
// "90" is refused for rotate, although other numeric properties do accept strings.
TEST(ComponentRegistry, WrongTypesFallBackToDefaults) {
  // "rotate" that is not a number, and objects of the wrong kind.
  for (const Json& rotate : {Json("90"), Json::parse(R"({"deg": 90})"), Json::array()}) {
    auto icon = built<MIcon>("MIcon", Json{{"rotate", rotate}});
    EXPECT_EQ(icon->props().rotate, 0) << rotate.dump();
  }
  // The widget is a temporary that lives until the end of this statement, so values may be read
  // from it here but no pointer into it may be kept.
  EXPECT_EQ(built<MIcon>("MIcon", Json{{"rotate", 45.5}})->props().rotate, 45.5);
  EXPECT_EQ(built<MIcon>("MIcon")->props().icon, "add");

  // The objects travel as std::any, so the type is known only at run time. A string, an int or a
  // double where a controller belongs leaves the pointer null.
  auto tabs = built<MTabs>("MTabs", Json{{"tabs", "A,B"}}, {{"controller", std::string("not a controller")}});
  EXPECT_EQ(tabs->props().controller, nullptr);
  auto toggle = built<MSwitch>("MSwitch", Json::object(), {{"controller", 5}});
  EXPECT_EQ(toggle->props().controller, nullptr);
  auto input = built<MInput>("MInput", Json::object(), {{"controller", 1.5}, {"validator", std::string("x")}});
  EXPECT_EQ(input->props().controller, nullptr);
  EXPECT_FALSE(input->props().validator);
  auto row = built<MListRow>("MListRow", Json::object(), {{"rightSlot", std::string("widget")}});
  EXPECT_TRUE(row);
}

TEST(ComponentRegistry, ParsedPropertiesReachTheComponents) {
  // The length is held between 1 and 64: 0 becomes 1 and 100 becomes 64. Text that is not a number
  // gives the default of 6 instead of a limit.
  EXPECT_EQ(built<MCodeInput>("MCodeInput", Json{{"maxLength", 0}})->props().maxLength, 1);
  EXPECT_EQ(built<MCodeInput>("MCodeInput", Json{{"maxLength", 100}})->props().maxLength, 64);
  EXPECT_EQ(built<MCodeInput>("MCodeInput", Json{{"maxLength", "six"}})->props().maxLength, 6);

  // An empty list is replaced by three default items, whose valid indexes are 0 to 2; the index 3
  // is past them and becomes -1, no selection.
  auto menu = built<MPopupMenu>("MPopupMenu", Json{{"items", Json::array()}, {"selectedIndex", 3}});
  EXPECT_EQ(menu->props().items.size(), 3u);
  EXPECT_EQ(menu->props().selectedIndex, -1);
  EXPECT_EQ(built<MPopupMenu>("MPopupMenu", Json{{"selectedIndex", "2"}, {"noShadow", "true"}})->props().selectedIndex, 2);

  // Both the full-width and the ASCII comma separate labels, and the empty piece between two
  // commas is dropped. The index 7 reaches the properties unchanged, since MTabs limits it only
  // for display.
  auto tabs = built<MTabs>("MTabs", Json{{"tabs", "A，B,,C"}, {"selectedIndex", "7"}});
  EXPECT_EQ(tabs->props().tabs, (QStringList{"A", "B", "C"}));
  EXPECT_EQ(tabs->props().selectedIndex, 7);

  // Statuses are matched to buttons by position, so the empty first entry is needed to put
  // "LOADING" on the second button. Case does not matter here.
  auto buttons = built<MButtonSet>("MButtonSet", Json{{"data", Json::parse(R"(["A", "B"])")},
                                                      {"status", Json::parse(R"(["", "LOADING"])")}});
  ASSERT_EQ(buttons->props().data.size(), 2u);
  EXPECT_EQ(buttons->props().data[1].status, MButtonStatus::loading);

  // The switch trims its value and ignores case, whereas the policy row further down takes only
  // the exact "true".
  EXPECT_EQ(built<MSwitch>("MSwitch", Json{{"value", " TRUE "}, {"status", "Disabled"}})->props().isOpen, true);
  EXPECT_EQ(built<MSwitch>("MSwitch", Json{{"status", "Disabled"}})->props().status, "normal");
  EXPECT_EQ(built<MSpinner>("MSpinner", Json{{"size", "32px"}, {"icon", " loading "}})->props().icon, "loading");

  // The unit is stripped and the sign kept, so "-4px" gives -4. center has three states, and
  // leaving it out must stay distinguishable from false.
  auto view = built<MStateView>("MStateView", Json{{"status", " error "}, {"bottomPadding", "-4px"}, {"center", "true"}});
  EXPECT_EQ(view->status(), "error");
  EXPECT_EQ(view->props().bottomPadding, -4);
  EXPECT_EQ(view->props().center, true);
  EXPECT_EQ(built<MStateView>("MStateView")->props().center, std::nullopt);

  // The obscure toggle takes the place of the suffix preset but leaves the prefix preset alone,
  // which still yields a placeholder 60 px wide.
  auto input = built<MInput>("MInput", Json{{"errorMaxLines", 0}, {"keyboardType", ""}, {"obscureToggle", "true"},
                                            {"suffixWidgetPreset", "box"}, {"prefixWidgetPreset", "box"}});
  EXPECT_EQ(input->props().errorMaxLines, 1);
  EXPECT_EQ(input->props().keyboardType, "text");
  EXPECT_EQ(input->props().suffixWidget, nullptr);  // the input shows its own toggle
  ASSERT_NE(input->props().prefixWidget, nullptr);
  EXPECT_EQ(input->props().prefixWidget->width(), 60);
}

TEST(ComponentRegistry, ModalSizesSlotsAndBodyFlag) {
  // "320px" is read as a number and "100%" becomes infinity, meaning no fixed pixel height. The
  // title keeps its spaces, while an icon name made only of spaces counts as absent.
  auto modal = built<MModal>("MModal", Json{{"width", "320px"}, {"height", "100%"}, {"bodyIsText", "no"},
                                            {"bodyWidgetPreset", "box"}, {"footerWidgetPreset", "box"},
                                            {"title", " Title "}, {"icon", "  "}});
  EXPECT_EQ(modal->props().width, 320);
  EXPECT_TRUE(std::isinf(*modal->props().height));
  EXPECT_TRUE(modal->props().bodyIsText);  // only "false" turns it off
  EXPECT_EQ(modal->props().title, " Title ");
  EXPECT_EQ(modal->props().icon, std::nullopt);
  ASSERT_NE(modal->props().footerWidget, nullptr);
  EXPECT_EQ(modal->props().footerWidget->height(), 44);
  ASSERT_NE(modal->props().bodyWidget, nullptr);
  EXPECT_EQ(modal->props().bodyWidget->height(), 72);
  // A unit such as vw is not understood, so the width stays unset and does not become 50.
  auto plain = built<MModal>("MModal", Json{{"width", "50vw"}, {"bodyIsText", "false"}});
  EXPECT_EQ(plain->props().width, std::nullopt);
  EXPECT_FALSE(plain->props().bodyIsText);
  EXPECT_EQ(plain->props().bodyWidget, nullptr);
}

TEST(ComponentRegistry, ListRowSlotsAndFlags) {
  // Display text is passed on as written, while the height keyword and the identifier are trimmed
  // because they are compared or looked up.
  auto row = built<MListRow>("MListRow", Json{{"labText", " Language "}, {"leftSlotPreset", "box"}, {"showDivider", "false"},
                                              {"height", " auto "}, {"semanticIdentifier", "  settings.language "}});
  EXPECT_EQ(row->props().labText, " Language ");
  ASSERT_NE(row->props().leftSlot, nullptr);
  EXPECT_EQ(row->props().leftSlot->size(), QSize(24, 24));
  EXPECT_EQ(row->props().rightSlot, nullptr);  // the row puts an empty 0 x 0 box there
  EXPECT_EQ(row->props().showDivider, false);
  EXPECT_EQ(row->props().height, "auto");
  EXPECT_EQ(row->props().semanticIdentifier, "settings.language");
  // Only recognised words set the flag; "no" leaves it unset, so the row's own choice applies.
  EXPECT_EQ(built<MListRow>("MListRow", Json{{"showDivider", "no"}})->props().showDivider, std::nullopt);

  auto own = new QWidget;
  // With both a real widget and a preset for the same slot, the widget wins and no placeholder is
  // shown.
  auto withObject = built<MListRow>("MListRow", Json{{"rightSlotPreset", "box"}}, {{"rightSlot", own}});
  EXPECT_EQ(withObject->props().rightSlot, own);
}

TEST(ComponentRegistry, PolicyRowDefaultsAndCallbacks) {
  auto row = built<MPolicyRow>("MPolicyRow");
  EXPECT_EQ(row->props().text, "我已阅读并同意隐私政策");
  EXPECT_EQ(row->props().policyTexts, std::vector<std::string>{"隐私政策"});
  EXPECT_FALSE(row->props().checked);

  PreviewPayload payload;
  payload.componentName = "MPolicyRow";
  // Both policy texts are blank, so they are filled from propDefaults: the first from policyText,
  // the second from policyText2. A default is read only from an object with a "value" key.
  payload.props = Json{{"policyTexts", Json::parse(R"(["", ""])")}, {"checked", "true "}};
  payload.propDefaults = Json::parse(R"({"policyText": {"value": "A"}, "policyText2": {"value": "B"},
                                         "text": "plain default ignored"})");
  bool changed = false;
  payload.onChanged = [&](bool) { changed = true; };
  auto result = createDefaultComponentRegistry().build(payload);
  auto* fromDefaults = dynamic_cast<MPolicyRow*>(result.widget.get());
  ASSERT_NE(fromDefaults, nullptr);
  EXPECT_EQ(fromDefaults->props().policyTexts, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(fromDefaults->props().text, "我已阅读并同意隐私政策");  // a plain default entry is not taken
  EXPECT_FALSE(fromDefaults->props().checked);                       // "true " is not exactly "true"
  // Calling the stored handler directly shows that the payload's callback was passed on, without
  // needing a shown widget or a click.
  fromDefaults->props().onChanged(true);
  EXPECT_TRUE(changed);

  // The properties are emptied because a given "checked" would take precedence over the default
  // tested here.
  payload.props = Json::object();
  payload.propDefaults = Json::parse(R"({"checked": {"value": true}})");
  auto checkedByDefault = createDefaultComponentRegistry().build(payload);
  EXPECT_TRUE(dynamic_cast<MPolicyRow*>(checkedByDefault.widget.get())->isChecked());
}

TEST(ComponentRegistry, HugeNumbersClampToThePropertysRange) {
  // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1.
  EXPECT_EQ(built<MCodeInput>("MCodeInput", {{"maxLength", 4294967297LL}})->cellCount(), 64);
  // The same limit must hold for integers, digit strings and doubles. 1e19 is beyond even a signed
  // 64-bit integer (about 9.22e18), so the range has to be checked before any conversion.
  EXPECT_EQ(built<MCodeInput>("MCodeInput", {{"maxLength", "4294967297"}})->cellCount(), 64);
  EXPECT_EQ(built<MCodeInput>("MCodeInput", {{"maxLength", 1e19}})->cellCount(), 64);
  EXPECT_EQ(built<MCodeInput>("MCodeInput", {{"maxLength", -1e19}})->cellCount(), 1);
  // This property has no smaller upper limit, so the value stops at the largest int, 2147483647,
  // and does not wrap to 1.
  EXPECT_EQ(built<MInput>("MInput", {{"maxLength", 4294967297LL}})->props().maxLength,
            std::numeric_limits<int>::max());
  // 2^31 would wrap to a negative index and select the first tab: past the end is the last.
  const Json tabs = Json::array({"A", "B", "C"});
  EXPECT_EQ(built<MTabs>("MTabs", {{"tabs", tabs}, {"selectedIndex", 2147483648LL}})->effectiveSelectedIndex(), 2);
  EXPECT_EQ(built<MTabs>("MTabs", {{"tabs", tabs}, {"selectedIndex", "99999999999999999999"}})->effectiveSelectedIndex(),
            2);
  EXPECT_EQ(built<MTabs>("MTabs", {{"tabs", tabs}, {"selectedIndex", -1e19}})->effectiveSelectedIndex(), 0);
  // 2^32 cut to 32 bits would be 0 and select the first item. For the menu an index past the end
  // means no selection, unlike the tabs, which go to the last one.
  EXPECT_EQ(built<MPopupMenu>("MPopupMenu", {{"selectedIndex", 4294967296LL}})->effectiveSelectedIndex(), -1);
}

// Collects Qt's warnings while alive.
class WarningLog {
 public:
  // The previous handler is kept and put back by the destructor, so logging ends with the scope.
  // While the log is alive, messages are not forwarded to that handler.
  WarningLog() { previous_ = qInstallMessageHandler(&WarningLog::record); }
  ~WarningLog() { qInstallMessageHandler(previous_); }
  // Static because Qt takes a plain function pointer, which cannot carry an object. The list
  // outlives each log, so a test has to clear it before it starts.
  static QStringList& lines() {
    static QStringList list;
    return list;
  }

 private:
  static void record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The offscreen platform's own notice is not about the widgets.
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains("propagateSizeHints")) lines().push_back(text);
  }
  QtMessageHandler previous_;
};

TEST(ComponentRegistry, NegativeSizesKeepTheComponentVisibleWithoutWarnings) {
  // Installed before any widget exists, so warnings from building, layout and painting are caught
  // alike.
  WarningLog log;
  WarningLog::lines().clear();
  QWidget host;
  host.resize(400, 300);
  auto* layout = new QVBoxLayout(&host);
  auto row = built<MListRow>("MListRow", {{"labText", "Row"}, {"height", "-20"}});
  auto code = built<MCodeInput>("MCodeInput", {{"width", "-100"}, {"value", "12"}});
  auto buttons = built<MButtonSet>(
      "MButtonSet", {{"data", Json::array({{{"text", "OK"}, {"width", "-100"}, {"height", "-20"}}})}});
  auto modal = built<MModal>("MModal", {{"title", "T"}, {"width", "-100"}, {"height", "-20"}});
  for (QWidget* widget : std::initializer_list<QWidget*>{row.get(), code.get(), buttons.get()}) {
    layout->addWidget(widget);
  }
  host.show();
  QApplication::processEvents();
  EXPECT_GT(row->height(), 0);
  // Demanding more than 100 also rules out that "-100" was read as 100; the width must come from
  // the layout or the default. The limits of 20 below work in the same way for the button.
  EXPECT_GT(code->width(), 100);
  EXPECT_GT(code->cellGeometry().cellEdge, 20);
  const QWidget* button = buttons->findChild<QWidget*>("mbutton-set-item-0");
  ASSERT_NE(button, nullptr);
  EXPECT_GT(button->width(), 20);
  EXPECT_GE(button->height(), button->sizeHint().height());
  EXPECT_GT(button->height(), 0);
  // The modal's limits hold (the payload has no variant: the fallbacks 320 and 150).
  EXPECT_EQ(modal->width(), 320);
  EXPECT_EQ(modal->height(), 150);
  // The layout made the host their parent although the unique_ptrs own them. Detaching them leaves
  // one owner for each.
  for (QWidget* widget : std::initializer_list<QWidget*>{row.get(), code.get(), buttons.get()}) {
    layout->removeWidget(widget);
    widget->setParent(nullptr);
  }
  EXPECT_TRUE(WarningLog::lines().isEmpty()) << WarningLog::lines().join("\n").toStdString();
}

TEST(ComponentRegistry, AbsurdLengthsFallBackInsteadOfMakingHugeWidgets) {
  // A minimum height of 1e9 would ask for a 16,777,215 px card.
  Json variant = mmodal::getTolmVariant("large-modal").toJson();
  // One limit is given as a number and the other as a string with a unit, so both ways of reading
  // a length are covered.
  variant["layout"]["minHeight"] = 1e9;
  variant["layout"]["maxHeight"] = "1e9px";
  PreviewPayload payload;
  payload.componentName = "MModal";
  payload.props = {{"title", "T"}, {"bodyText", "Body"}};
  payload.variant = *VariantConfig::fromJson(variant);
  ComponentBuild result = createDefaultComponentRegistry().build(payload);
  ASSERT_TRUE(result);
  EXPECT_LE(result.widget->height(), 500);  // the fallback range 150..500
  EXPECT_GE(result.widget->height(), 150);

  const ThemeResolver resolver(tolmTheme());
  // Lengths that are too large are refused in both directions rather than clamped, which lets
  // callers use their own fallback. 16384 still resolves, so the cut-off is not below it.
  EXPECT_EQ(resolver.resolveDimension(1e9), std::nullopt);
  EXPECT_EQ(resolver.resolveDimension("-1e9px"), std::nullopt);
  EXPECT_EQ(resolver.resolveDimension(16384), 16384.0);
  // The oversized cell size is dropped and the edge comes out as 48.
  EXPECT_EQ(built<MCodeInput>("MCodeInput", {{"cellSize", 1e9}})->cellGeometryAt(1e6).cellEdge, 48);
}

TEST(TolmWrappers, BuildThroughTheRegistry) {
  // The wrappers take a variant and raw JSON properties, and content() gives the component built
  // from them. The string "true" for spin shows that the same tolerant parsing applies.
  MIconTolm icon(VariantConfig(), Json{{"icon", "settings"}, {"spin", "true"}});
  auto* inner = dynamic_cast<MIcon*>(icon.content());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->props().icon, "settings");
  EXPECT_TRUE(inner->props().spin);

  // Starts at -1 because 0 is the index expected later, so a callback that never ran cannot pass.
  int tapped = -1;
  MPolicyRowTolm row(VariantConfig(), Json{{"text", "Agree to Terms"}, {"policyTexts", Json::parse(R"(["Terms"])")}},
                     {}, [&](int i) { tapped = i; });
  auto* policy = dynamic_cast<MPolicyRow*>(row.content());
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->props().text, "Agree to Terms");
  policy->props().onPolicyTap(0);
  EXPECT_EQ(tapped, 0);
}

}  // namespace
}  // namespace tolm
