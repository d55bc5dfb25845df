// The nine button-set variants in each interaction state, plus icons, wrapping,
// columns and long labels.
#include "sheet_support.h"

#include <QScrollArea>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace {

using tolm::MButtonSetDataItem;
using tolm::MButtonStatus;

// Builds one button's data. The defaults give a normal button without an icon, so most callers
// pass just the label. An empty label together with an icon gives the icon-only button.
MButtonSetDataItem item(std::string text, MButtonStatus status = MButtonStatus::normal,
                        std::optional<std::string> icon = std::nullopt) {
  MButtonSetDataItem data;
  data.text = std::move(text);
  data.status = status;
  data.icon = std::move(icon);
  return data;
}

// The set inside a padded frame of `width`, so focus rings have room.
QWidget* framed(tolm::MButtonSetProps props, int width) {
  // The frame has no parent yet; it owns the set through its layout, and the page receives the
  // frame.
  auto* frame = new QWidget;
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(4, 4, 4, 4);
  auto* set = new tolm::MButtonSet(std::move(props));
  box->addWidget(set);
  frame->setFixedWidth(width);
  // The margins take 4 pixels on each side, so the set is asked for its height at width - 8, and
  // the same 8 is added back for top and bottom. At 220 the set gets 212 to lay its buttons out
  // in. Change the margins and both eights together.
  if (set->hasHeightForWidth()) {
    frame->setFixedHeight(set->heightForWidth(width - 8) + 8);  // every run of a wrap
  }
  return frame;
}

// Assembles the props of one set. `forced` names an interaction state such as "hover", so that a
// look can be drawn without a real pointer or keyboard; when it is absent, no state is forced.
tolm::MButtonSetProps props(const tolm::VariantConfig& variant, std::vector<MButtonSetDataItem> data,
                            std::optional<std::string> forced = std::nullopt) {
  tolm::MButtonSetProps p;
  p.variant = variant;
  p.data = std::move(data);
  p.forcedState = std::move(forced);
  // Passes a pointer to the shared theme, not a copy of it.
  p.theme = &tolm::tolmTheme();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mbutton_set", [](sheet::Sheet& page) {
    // One row per registered variant, so a newly added variant appears on the sheet without a
    // change here.
    for (const std::string& name : tolm::mbutton_set::tolmVariants().names()) {
      const auto& variant = tolm::mbutton_set::getTolmVariant(name);
      // rfind with position 0 can only match at the very start, so this is a prefix test:
      // "pair-end" gets two buttons, "primary-fill" gets one.
      const bool pair = name.rfind("pair", 0) == 0;
      // Returns a fresh vector on each call, as every cell's props take over their own data. All
      // the buttons of a set share the given status.
      auto data = [&](MButtonStatus status = MButtonStatus::normal) {
        return pair ? std::vector{item("Cancel", status), item("Confirm", status)}
                    : std::vector{item("Confirm", status)};
      };
      const int width = 220;
      // Hover, pressed and focused are forced through the props of the whole set, whereas disabled
      // and loading are real statuses carried by each item. "pressed" is the title of the state
      // that the variants call "active".
      page.addRow(QString::fromStdString(name),
                  {{"normal", framed(props(variant, data()), width)},
                   {"hover", framed(props(variant, data(), "hover"), width)},
                   {"pressed", framed(props(variant, data(), "active"), width)},
                   {"focused", framed(props(variant, data(), "focus"), width)},
                   {"disabled", framed(props(variant, data(MButtonStatus::disabled)), width)},
                   {"loading", framed(props(variant, data(MButtonStatus::loading)), width)}});
    }

    const auto& primary = tolm::mbutton_set::getTolmVariant("primary-fill");
    const auto& pairEnd = tolm::mbutton_set::getTolmVariant("pair-end");
    // A changed variant is made by a round trip through JSON: toJson() yields a separate value,
    // the edit is made there, and fromJson() builds a new config. pairEnd itself stays unchanged
    // and can still be used as it is for the "icon only" cell.
    auto wrapping = tolm::VariantConfig::fromJson([&] {
      tolm::Json json = pairEnd.toJson();
      json["layout"]["wrap"] = "wrap";
      json["layout"]["horizontalAlign"] = "start";
      return json;
    }());
    auto column = tolm::VariantConfig::fromJson([&] {
      tolm::Json json = tolm::mbutton_set::getTolmVariant("secondary-outline").toJson();
      json["layout"]["direction"] = "column";
      // The gap is given as a token path rather than a number, so it is looked up in the theme.
      json["layout"]["gap"] = "spacing.semantic.alias.s";
      return json;
    }());
    auto reversed = tolm::VariantConfig::fromJson([&] {
      tolm::Json json = pairEnd.toJson();
      json["layout"]["direction"] = "row-reverse";
      return json;
    }());
    // Six labels of different lengths, so the runs of the wrapped set do not line up by accident.
    std::vector<MButtonSetDataItem> many;
    for (const char* label : {"Add", "Edit", "Save", "Search", "Download", "Upload"}) {
      many.push_back(item(label));
    }
    // Every set here is framed at 220, so the differences between cells come from the variant and
    // the labels alone.
    page.addRow("more",
                {{"icons", framed(props(primary, {item("Add device", MButtonStatus::normal, "plus")}), 220)},
                 {"icon only", framed(props(pairEnd, {item("", MButtonStatus::normal, "search"),
                                                      item("", MButtonStatus::normal, "delete")}), 220)},
                 {"long label", framed(props(primary, {item("A very long label that does not fit the button")}), 220)},
                 {"wrap", framed(props(*wrapping, many), 220)},
                 {"column", framed(props(*column, {item("First"), item("Second")}), 220)},
                 {"row-reverse 中文", framed(props(*reversed, {item("取消"), item("确定")}), 220)}});

    // Twelve buttons (ten shown) in 320: no button overlaps another or leaves the set.
    std::vector<MButtonSetDataItem> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(item("Button " + std::to_string(i)));
    auto wrapPrimary = tolm::VariantConfig::fromJson([&] {
      tolm::Json json = primary.toJson();
      json["layout"]["wrap"] = "wrap";
      json["layout"]["gap"] = "spacing.semantic.alias.s";
      return json;
    }());
    // The same twelve items go into each cell. The first three are framed at 320, which leaves 312
    // for the set; the last one is not framed at all.
    page.addRow("12 buttons in 320",
                {{"pair-end (set grows)", framed(props(pairEnd, twelve), 320)},
                 {"primary-fill (fills)", framed(props(primary, twelve), 320)},
                 {"primary-fill, wrap", framed(props(*wrapPrimary, twelve), 320)},
                 {"pair-end in a 320 scroll area", [&] {
                    // A scroll area does not resize its widget unless told to, so the set keeps
                    // its own size here and the area scrolls over it. setWidget() also takes
                    // ownership of the set.
                    auto* area = new QScrollArea;
                    area->setFixedSize(320, 64);
                    area->setWidget(new tolm::MButtonSet(props(pairEnd, twelve)));
                    return static_cast<QWidget*>(area);
                  }()}});

    // A line break in a label: a break where the button takes two lines, else a space.
    auto twoLines = tolm::VariantConfig::fromJson([&] {
      tolm::Json json = tolm::mbutton_set::getTolmVariant("secondary-outline").toJson();
      // The variant's defaults and the item below both ask for two lines. The "newline, one line"
      // cell uses the unchanged primary variant for contrast.
      json["ItemDefaults"]["maxLines"] = 2;
      json["ItemDefaults"]["height"] = "";
      json["ItemDefaults"]["verticalPadding"] = "spacing.semantic.alias.s";
      return json;
    }());
    MButtonSetDataItem twoLineItem = item("Line one\nLine two");
    twoLineItem.maxLines = 2;
    twoLineItem.height = "auto";
    // A keyboard-focused button whose set touches its host's edges.
    auto* tight = new QWidget;
    auto* tightBox = new QVBoxLayout(tight);
    // No margins, unlike framed(), so nothing outside the set is left for a focus ring to be drawn
    // in.
    tightBox->setContentsMargins(0, 0, 0, 0);
    auto* tightSet = new tolm::MButtonSet(props(pairEnd, {item("Cancel"), item("Confirm")}));
    tightBox->addWidget(tightSet);
    tight->setFixedWidth(220);
    page.addRow("labels, focus",
                {{"newline, maxLines 2", framed(props(*twoLines, {twoLineItem}), 220)},
                 {"newline, one line", framed(props(primary, {item("Line one\nLine two")}), 220)},
                 {"Tab focus, tight host", tight}});
    // Focus can only be seen once the widgets are on screen, so it waits for afterShow. The Tab
    // reason marks it as keyboard focus, and index 1 is the "Confirm" button. The pointer is
    // captured by value because tightSet is a local variable of this builder.
    page.afterShow([tightSet] { tightSet->items()[1]->setFocus(Qt::TabFocusReason); });
  });
}
