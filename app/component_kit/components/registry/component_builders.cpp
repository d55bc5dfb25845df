/*
 * Turns loosely typed JSON payloads into configured widgets, with one builder function per
 * component. A builder fills a props struct from the payload's variant, plain properties,
 * defaults, typed objects and theme, then moves it into a new widget that the caller owns. The
 * parsers ahead of the builders accept texts, numbers, lists and maps in several shapes and answer
 * unusable input with a fallback value or none. Reading through prop ignores propDefaults, while
 * propOrDefault consults them, so the choice between the two decides whether a default can reach a
 * field. The table at the end pairs each component name with its builder.
 */
#include "app/component_kit/components/registry/component_builders.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/components/registry/property_parsers.h"
#include "app/component_kit/components/registry/slot_placeholder.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {
namespace {

// Works byte by byte. The unsigned char parameter matters, since passing a negative char to
// std::tolower is undefined, and the bytes of non-ASCII UTF-8 text can be negative.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Keeps none apart from an empty text: no value stays nullopt and does not turn into an empty
// QString.
std::optional<QString> qopt(const std::optional<std::string>& text) {
  return text ? std::optional<QString>(qtext(*text)) : std::nullopt;
}

// The child widget handed in under `objectKey`, else a placeholder when `presetKey`
// asks for one ("box"), else none.
QWidget* slotFor(const PreviewPayload& payload, const std::string& objectKey, const std::string& presetKey,
                 SlotPlaceholder::Kind kind, int extent) {
  // The widget must be stored as exactly QWidget*, since a pointer to a subclass counts as absent.
  // A stored null pointer also counts as absent and leaves the choice to the preset.
  if (const auto* widget = payload.object<QWidget*>(objectKey); widget != nullptr && *widget != nullptr) {
    return *widget;
  }
  // The placeholder is created without a parent, so it relies on the component that receives it to
  // take it over, just like a widget handed in.
  if (props::boxSlot(payload.prop(presetKey))) return new SlotPlaceholder(kind, extent);
  return nullptr;
}

// Looks up a pointer stored under exactly the type T*. An absent key, another type and a stored
// null all come back as nullptr, so callers cannot tell them apart.
template <class T>
T* objectPointer(const PreviewPayload& payload, const std::string& key) {
  const auto* held = payload.object<T*>(key);
  return held ? *held : nullptr;
}

// A true/false value as it is; else "true"/"false" text; else none.
std::optional<bool> optionalFlag(const Json& value) {
  // No trimming or case folding happens here, so "True" gives none, not true.
  if (value.is_boolean()) return value.get<bool>();
  const std::string text = textForm(value);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

QStringList toQStringList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list.push_back(qtext(text));
  return list;
}

// Element i of a list as opt-text, else none.
std::optional<std::string> sampleAt(const Json& list, std::size_t i) {
  // A sample list shorter than the items gives none for the rest, which leaves those items as they
  // were parsed.
  if (!list.is_array() || i >= list.size()) return std::nullopt;
  return props::optText(list[i]);
}

// Only lists count. A lone text or a map has size 0 here, so it is not taken for a list of
// samples.
std::size_t listSize(const Json& value) { return value.is_array() ? value.size() : 0; }

}  // namespace

// ---- property parsers ----

MButtonStatus parseMButtonStatus(const Json& value) {
  // Stripping and lowering come before the comparison, so " Loading " is read as "loading".
  const std::string text = lower(std::string(strip(textForm(value))));
  if (text == "loading") return MButtonStatus::loading;
  if (text == "disabled") return MButtonStatus::disabled;
  return MButtonStatus::normal;
}

std::vector<MButtonSetDataItem> parseButtonSetData(const Json& value) {
  std::vector<MButtonSetDataItem> items;
  if (value.is_string()) {
    // Stripping only decides whether the text is blank. The item keeps the text as given, so " OK
    // " makes one button with its spaces, and "  " makes none.
    if (!strip(value.get<std::string>()).empty()) items.push_back({.text = value.get<std::string>()});
    return items;
  }
  if (!value.is_array()) return items;
  for (const Json& element : value) {
    // Each element adds exactly one item, so this cap also means that elements past the first
    // kMaxButtons are ignored.
    if (items.size() == MButtonSet::kMaxButtons) break;
    if (element.is_string()) {
      // A blank text inside a list still makes an item, unlike a lone blank text. Positions
      // therefore match the source list, which the index-aligned icon and status samples depend
      // on.
      items.push_back({.text = element.get<std::string>()});
    } else if (element.is_object()) {
      // Gives null for a missing key, so the parsers below treat a missing entry and a null one
      // alike.
      const auto at = [&](const char* key) {
        const Json* entry = jsonEntry(element, key);
        return entry ? *entry : Json();
      };
      MButtonSetDataItem item;
      item.semanticIdentifier = props::optText(at("semanticIdentifier"));
      // The presence of "text" decides, not its content: {"text": "", "value": "A"} gives an empty
      // text, and "value" is read only when there is no "text" entry at all.
      item.text = jsonEntry(element, "text") ? textForm(at("text"))
                                             : (jsonEntry(element, "value") ? textForm(at("value")) : "");
      item.icon = props::optText(at("icon"));
      item.status = parseMButtonStatus(at("status"));
      item.width = props::optText(at("width"));
      item.height = props::optText(at("height"));
      const Json maxLines = at("maxLines");
      constexpr int kLow = std::numeric_limits<int>::min();
      constexpr int kHigh = std::numeric_limits<int>::max();
      // An integer is taken directly and a text such as " 3 " is stripped and then parsed. A
      // fractional number such as 2.5, like null, matches neither branch and leaves maxLines at
      // its initial value.
      if (maxLines.is_number_integer()) {
        item.maxLines = props::integerIn(maxLines, kLow, kHigh);
      } else if (!maxLines.is_number() && !maxLines.is_null()) {
        item.maxLines = props::integerIn(Json(std::string(strip(textForm(maxLines)))), kLow, kHigh);
      }
      item.overflow = props::optText(at("overflow"));
      items.push_back(std::move(item));
    } else {
      // Numbers, flags, nulls and nested lists become a button labelled with their text form, so 5
      // gives "5".
      items.push_back({.text = textForm(element)});
    }
  }
  return items;
}

std::vector<MButtonSetDataItem> withPreviewSamples(std::vector<MButtonSetDataItem> items, const Json& icons,
                                                   const Json& statuses) {
  if (listSize(icons) == 0 && listSize(statuses) == 0) return items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto icon = sampleAt(icons, i);
    const auto status = sampleAt(statuses, i);
    // A sample wins over the icon of the item itself, and a missing sample leaves that icon alone.
    if (icon) items[i].icon = icon;
    // A status sample replaces the item's status even when its text is not recognised: "abc" over
    // a loading item makes it normal.
    if (status) items[i].status = parseMButtonStatus(*status);
  }
  return items;
}

std::vector<MPopupMenuOption> parseMenuItems(const Json& props) {
  std::vector<MPopupMenuOption> options;
  // Takes the whole property map and reads "items" from it directly, so an "items" entry in
  // propDefaults has no effect.
  const Json* items = jsonEntry(props, "items");
  if (items != nullptr && items->is_array()) {
    for (const Json& element : *items) {
      MPopupMenuOption option;
      if (element.is_string()) {
        // A plain text serves as both the label shown and the value.
        option.label = option.value = element.get<std::string>();
      } else {
        const Json& map = jsonMapView(element);
        const auto has = [&](const char* key) { return jsonEntry(map, key) != nullptr; };
        const auto text = [&](const char* key) { return textForm(*jsonEntry(map, key)); };
        // The value must be settled before the label, because the label falls back to it. {"text":
        // "Copy"} gives "Copy" for both, {"value": "cp"} gives the label "cp", and {"label":
        // "Copy", "value": "cp"} keeps the two apart.
        option.value = has("value") ? text("value") : has("label") ? text("label") : has("text") ? text("text") : "";
        option.label = has("label") ? text("label") : has("text") ? text("text") : option.value;
        if (has("icon") && !jsonEntry(map, "icon")->is_null()) option.icon = text("icon");
        // Without a "tone" entry the parser receives null, so the choice of tone for that case
        // stays in parseMPopupMenuItemTone.
        option.tone = parseMPopupMenuItemTone(has("tone") ? *jsonEntry(map, "tone") : Json());
        if (has("semanticIdentifier") && !jsonEntry(map, "semanticIdentifier")->is_null()) {
          option.semanticIdentifier = text("semanticIdentifier");
        }
      }
      // One non-empty side is enough to keep an option. Dropped options close the gap, so later
      // samples and selectedIndex count the options that remain, not the source elements.
      if (option.label.empty() && option.value.empty()) continue;
      options.push_back(std::move(option));
    }
  }
  // Reached when "items" is missing, is not a list, or held nothing but empty options. The result
  // is therefore never empty.
  if (options.empty()) {
    for (int i = 1; i <= 3; ++i) {
      options.push_back({.label = "选项" + std::to_string(i), .value = "option" + std::to_string(i)});
    }
  }
  return options;
}

std::vector<MPopupMenuOption> withPreviewSamples(std::vector<MPopupMenuOption> options, const Json& icons,
                                                 const Json& tones) {
  if (listSize(icons) == 0 && listSize(tones) == 0) return options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto icon = sampleAt(icons, i);
    const auto tone = sampleAt(tones, i);
    // With no sample for this index the option is left as it is. Otherwise the missing one of the
    // pair is passed to copyWith as nullopt.
    if (!icon && !tone) continue;
    options[i] = options[i].copyWith(icon, tone ? std::optional(parseMPopupMenuItemTone(*tone)) : std::nullopt);
  }
  return options;
}

QStringList parseTabsLabels(const Json& value) {
  QStringList labels;
  if (value.is_array()) {
    for (const Json& element : value) {
      // Elements of a list are stripped but not split, so ["A,B"] gives the single label "A,B".
      const QString label = qtext(std::string(strip(textForm(element))));
      if (!label.isEmpty()) labels.push_back(label);
    }
    return labels;
  }
  const QString text = qtext(std::string(strip(textForm(value))));
  // Static, so the pattern is compiled once and reused. Splitting " A，B,, C" and trimming each
  // part gives "A", "B" and "C", the empty part between the two commas being dropped.
  static const QRegularExpression commas(QStringLiteral("[,，]"));
  for (const QString& part : text.split(commas)) {
    const QString label = part.trimmed();
    if (!label.isEmpty()) labels.push_back(label);
  }
  return labels;
}

// None means that no size was asked for, which covers null, blank text and "auto". It is distinct
// from +infinity, which asks for all the room there is.
std::optional<double> parseModalSize(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  std::string text = lower(std::string(strip(textForm(value))));
  if (text.empty() || text == "auto") return std::nullopt;
  if (text == "infinity" || text == "double.infinity" || text == "full" || text == "100%") {
    return std::numeric_limits<double>::infinity();
  }
  // The second strip removes a space left before the unit: "120 PX" is lowered to "120 px", cut to
  // "120 " and stripped to "120". The text is already in lower case here, so the unit matches in
  // any case.
  if (text.ends_with("px")) text = std::string(strip(text.substr(0, text.size() - 2)));
  return parseReal(text);
}

std::string parseMSwitchStatus(const Json& value) {
  // Case is kept, unlike in parseMButtonStatus, so "Disabled" gives "normal".
  const std::string text(strip(textForm(value)));
  return text == "loading" || text == "disabled" ? "disabled" : "normal";
}

// ---- builders ----

QWidget* buildMButtonSet(const PreviewPayload& payload) {
  MButtonSetProps p;
  p.variant = MButtonSetVariantConfig::fromVariantConfig(payload.variant);
  // Items are parsed first and the samples laid over them afterwards, so a sample wins over what
  // the item says. For this component the "icon" and "status" properties are lists with one entry
  // per button.
  p.data = withPreviewSamples(parseButtonSetData(payload.prop("data")), payload.prop("icon"), payload.prop("status"));
  p.forcedState = props::optText(payload.prop("forcedState"));
  p.theme = payload.theme;
  return new MButtonSet(std::move(p));
}

QWidget* buildMModal(const PreviewPayload& payload) {
  MModalProps p;
  p.variant = MModalVariantConfig::fromVariantConfig(payload.variant);
  p.bodyWidget = slotFor(payload, "bodyWidget", "bodyWidgetPreset", SlotPlaceholder::Kind::height, 72);
  p.footerWidget = slotFor(payload, "footerWidget", "footerWidgetPreset", SlotPlaceholder::Kind::height, 44);
  p.title = props::text(payload.prop("title"));
  p.icon = props::optText(payload.prop("icon"));
  p.iconColor = props::optText(payload.prop("iconColor"));
  const Json bodyIsText = payload.prop("bodyIsText");
  // True unless switched off: only false or the text "false" gives false. An absent property reads
  // as null and so also counts as true.
  p.bodyIsText = bodyIsText.is_boolean() ? bodyIsText.get<bool>() : textForm(bodyIsText) != "false";
  p.bodyText = props::text(payload.prop("bodyText"));
  p.width = parseModalSize(payload.prop("width"));
  p.height = parseModalSize(payload.prop("height"));
  p.titleSemanticIdentifier = props::optText(payload.prop("titleSemanticIdentifier"));
  p.bodyTextSemanticIdentifier = props::optText(payload.prop("bodyTextSemanticIdentifier"));
  p.theme = payload.theme;
  return new MModal(std::move(p));
}

QWidget* buildMPolicyRow(const PreviewPayload& payload) {
  // The row's defaults are read from map entries only.
  const auto mapDefault = [&](const std::string& key) -> std::optional<Json> {
    const Json* entry = jsonEntry(payload.propDefaults, key);
    if (entry == nullptr || !entry->is_object()) return std::nullopt;
    const Json* value = jsonEntry(*entry, "value");
    // A default map whose "value" is null still gives a Json holding null, not nullopt, which is
    // why textOr tests for null as well.
    return value ? std::optional<Json>(*value) : std::nullopt;
  };
  // Tries the property, then the map default, then the fallback. Only null moves on to the next
  // step, so a property given as "" stays empty and hides both.
  const auto textOr = [&](const std::string& key, const std::string& fallback) {
    const Json value = payload.prop(key);
    if (!value.is_null()) return textForm(value);
    if (auto d = mapDefault(key); d && !d->is_null()) return textForm(*d);
    return fallback;
  };
  MPolicyRowProps p;
  p.variant = MPolicyRowVariantConfig::fromVariantConfig(payload.variant);
  p.text = textOr("text", "我已阅读并同意隐私政策");
  const Json policyTexts = payload.prop("policyTexts");
  if (policyTexts.is_array()) {
    for (const Json& element : policyTexts) {
      std::string text = textForm(element);
      if (!text.empty()) p.policyTexts.push_back(std::move(text));
    }
  }
  // The single-text properties count only when the list gave no usable text. With nothing set the
  // result is the one built-in policy name, since policyText2 falls back to "" and is skipped.
  // Giving policyText as "" removes that name too.
  if (p.policyTexts.empty()) {
    for (const std::string& text : {textOr("policyText", "隐私政策"), textOr("policyText2", "")}) {
      if (!text.empty()) p.policyTexts.push_back(text);
    }
  }
  // Looks in props directly because prop would merge an absent entry with a null one. An entry
  // that is present decides alone, so "checked": null gives unchecked even when the default is
  // true.
  const Json* checked = jsonEntry(payload.props, "checked");
  if (checked != nullptr) {
    p.checked = *checked == Json(true) || textForm(*checked) == "true";
  } else {
    const auto d = mapDefault("checked");
    p.checked = d && (*d == Json(true) || textForm(*d) == "true");
  }
  p.checkboxSemanticIdentifier = props::optText(payload.prop("checkboxSemanticIdentifier"));
  p.onChanged = payload.onChanged;
  p.onPolicyTap = payload.onPolicyTap;
  p.theme = payload.theme;
  return new MPolicyRow(std::move(p));
}

QWidget* buildMListRow(const PreviewPayload& payload) {
  MListRowProps p;
  p.variant = MListRowVariantConfig::fromVariantConfig(payload.variant);
  p.leftSlot = slotFor(payload, "leftSlot", "leftSlotPreset", SlotPlaceholder::Kind::square, 0);
  p.rightSlot = slotFor(payload, "rightSlot", "rightSlotPreset", SlotPlaceholder::Kind::square, 0);
  p.labText = props::text(payload.prop("labText"));
  p.height = props::optText(payload.prop("height"));
  // Stays optional, so a property that says neither true nor false is passed on as unset, not as
  // false.
  p.showDivider = optionalFlag(payload.prop("showDivider"));
  p.semanticIdentifier = props::optText(payload.prop("semanticIdentifier"));
  p.theme = payload.theme;
  return new MListRow(std::move(p));
}

QWidget* buildMTabs(const PreviewPayload& payload) {
  MTabsProps p;
  p.variant = MTabsVariantConfig::fromVariantConfig(payload.variant);
  p.tabs = parseTabsLabels(payload.prop("tabs"));
  // Clamped into int; the tabs clamp it once more to their own range.
  p.selectedIndex = props::integerIn(payload.prop("selectedIndex"), std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max())
                        .value_or(0);
  const Json ids = payload.prop("tabSemanticIdentifiers");
  if (ids.is_array()) {
    // An identifier that yields no text is stored as none and not skipped, so the ones after it
    // keep their positions.
    for (const Json& id : ids) p.tabSemanticIdentifiers.push_back(qopt(props::optText(id)));
  }
  p.controller = objectPointer<MTabsController>(payload, "controller");
  p.theme = payload.theme;
  return new MTabs(std::move(p));
}

QWidget* buildMCodeInput(const PreviewPayload& payload) {
  MCodeInputProps p;
  p.variant = MCodeInputVariantConfig::fromVariantConfig(payload.variant);
  p.value = qtext(props::text(payload.propOrDefault("value")));
  // Held within 1 to 64, with 6 used when no integer can be read.
  p.maxLength = props::integerIn(payload.propOrDefault("maxLength"), 1, 64).value_or(6);
  p.errorText = qtext(props::text(payload.propOrDefault("errorText")));
  p.hasError = props::flagTrue(payload.propOrDefault("hasError"));
  p.disabled = props::flagTrue(payload.propOrDefault("disabled"));
  p.autofocus = props::flagTrue(payload.propOrDefault("autofocus"));
  // Read without defaults, unlike most fields here, so hints in propDefaults have no effect.
  p.autofillHints = toQStringList(props::textList(payload.prop("autofillHints")));
  p.width = qopt(props::optText(payload.propOrDefault("width")));
  p.cellSize = props::size(payload.propOrDefault("cellSize"));
  p.cellGap = qopt(props::optText(payload.propOrDefault("cellGap")));
  p.controller = objectPointer<TextController>(payload, "controller");
  p.theme = payload.theme;
  return new MCodeInput(std::move(p));
}

QWidget* buildMInput(const PreviewPayload& payload) {
  MInputProps p;
  p.variant = MInputVariantConfig::fromVariantConfig(payload.variant);
  // Must be read before the suffix slot, which depends on it.
  p.obscureToggle = props::flagTrue(payload.propOrDefault("obscureToggle"));
  p.prefixWidget = slotFor(payload, "prefixWidget", "prefixWidgetPreset", SlotPlaceholder::Kind::width, 60);
  // With the toggle on, the suffix slot stays empty: a suffixWidget in the payload is not passed
  // on and no placeholder is created.
  p.suffixWidget =
      p.obscureToggle ? nullptr : slotFor(payload, "suffixWidget", "suffixWidgetPreset", SlotPlaceholder::Kind::width, 24);
  // Read from the property alone, so a default for "value" does not prefill the field.
  // buildMCodeInput does accept such a default.
  p.value = qtext(props::text(payload.prop("value")));
  p.hintText = qtext(props::text(payload.propOrDefault("hintText")));
  p.errorText = qtext(props::text(payload.propOrDefault("errorText")));
  p.errorSemanticIdentifier = qopt(props::optText(payload.prop("errorSemanticIdentifier")));
  const auto maxLines = props::integerIn(payload.propOrDefault("errorMaxLines"), 0, std::numeric_limits<int>::max());
  // Zero, a negative number and anything that is not an integer all end up as 1, so the error text
  // is given at least one line.
  p.errorMaxLines = maxLines && *maxLines > 0 ? *maxLines : 1;
  p.hasError = props::flagTrue(payload.propOrDefault("hasError"));
  p.disabled = props::flagTrue(payload.propOrDefault("disabled"));
  p.obscureText = props::flagTrue(payload.propOrDefault("obscureText"));
  p.digitsOnly = props::flagTrue(payload.propOrDefault("digitsOnly"));
  const std::string keyboard = props::text(payload.propOrDefault("keyboardType"));
  p.keyboardType = qtext(keyboard.empty() ? "text" : keyboard);
  // Assigned only when an integer can be read. Otherwise maxLength keeps the initial value from
  // MInputProps.
  if (auto length = props::integerIn(payload.propOrDefault("maxLength"), std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max())) {
    p.maxLength = *length;
  }
  p.height = props::size(payload.propOrDefault("height"));
  p.autofillHints = toQStringList(props::textList(payload.prop("autofillHints")));
  p.controller = objectPointer<TextController>(payload, "controller");
  if (const auto* filters = payload.object<InputFilterList>("inputFormatters")) p.inputFormatters = *filters;
  // The stored type must match this std::function exactly. A bare lambda put into the payload has
  // its own type and counts as absent, so wrap it before storing it.
  if (const auto* validator = payload.object<std::function<std::optional<QString>(const QString&)>>("validator")) {
    p.validator = *validator;
  }
  if (const auto* mode = payload.object<AutovalidateMode>("autovalidateMode")) p.autovalidateMode = *mode;
  p.theme = payload.theme;
  return new MInput(std::move(p));
}

QWidget* buildMStateView(const PreviewPayload& payload) {
  MStateViewProps p;
  p.variant = MStateViewVariantConfig::fromVariantConfig(payload.variant);
  p.status = parseMStateViewStatus(payload.propOrDefault("status"));
  const auto text = [&](const char* key) { return props::text(payload.propOrDefault(key)); };
  p.emptyDescription = text("emptyDescription");
  p.emptySecondaryDescription = text("emptySecondaryDescription");
  p.emptyImage = text("emptyImage");
  p.errorDescription = text("errorDescription");
  p.errorSecondaryDescription = text("errorSecondaryDescription");
  p.errorImage = text("errorImage");
  p.errorActionText = text("errorActionText");
  p.errorActionSemanticIdentifier = text("errorActionSemanticIdentifier");
  p.loadingIcon = text("loadingIcon");
  p.loadingDescription = text("loadingDescription");
  p.loadingSecondaryDescription = text("loadingSecondaryDescription");
  // Set only when a value exists, so that the initial value in MStateViewProps survives an absent
  // or null property. The same holds for bottomPadding below.
  if (const Json center = payload.propOrDefault("center"); !center.is_null()) p.center = props::flagTrue(center);
  if (const Json padding = payload.propOrDefault("bottomPadding"); !padding.is_null()) {
    if (padding.is_number()) {
      p.bottomPadding = padding.get<double>();
    } else {
      std::string stripped(strip(textForm(padding)));
      // Cuts the first "px" wherever it stands, in lower case only, so "12px" leaves "12" for
      // parseReal.
      if (const auto at = stripped.find("px"); at != std::string::npos) stripped.erase(at, 2);
      p.bottomPadding = parseReal(stripped);
    }
    // Zero and negative pass; a length no layout can hold does not.
    if (p.bottomPadding && (!std::isfinite(*p.bottomPadding) || std::abs(*p.bottomPadding) > kMaxStyleLength)) {
      // The finiteness test is needed beside the limit, because a NaN compares false with
      // kMaxStyleLength and would slip through. A rejected value ends up unset, not clamped to the
      // limit.
      p.bottomPadding.reset();
    }
  }
  p.loadingIndicator = objectPointer<QWidget>(payload, "loadingIndicator");
  if (const auto* spinner = payload.object<VariantConfig>("loadingSpinnerVariant")) p.loadingSpinnerVariant = *spinner;
  p.theme = payload.theme;
  return new MStateView(std::move(p));
}

QWidget* buildMPopupMenu(const PreviewPayload& payload) {
  MPopupMenuProps p;
  p.variant = MPopupMenuVariantConfig::fromVariantConfig(payload.variant);
  p.items = withPreviewSamples(parseMenuItems(payload.props), payload.prop("icon"), payload.prop("tone"));
  const auto index = props::integer(payload.propOrDefault("selectedIndex"));
  // Checked against the final options, including the sample ones, and before narrowing to int, so
  // a huge index cannot wrap into range. With three options, 2 is kept while 3 and -5 both give
  // -1.
  p.selectedIndex = index && *index >= 0 && *index < static_cast<long long>(p.items.size()) ? static_cast<int>(*index) : -1;
  const Json noShadow = payload.propOrDefault("noShadow");
  p.noShadow = noShadow.is_boolean() ? noShadow.get<bool>() : props::flagTrue(noShadow);
  p.iconSize = props::size(payload.propOrDefault("iconSize"));
  if (const auto* callback = payload.object<std::function<void(const MPopupMenuOption&)>>("onItemSelected")) {
    p.onItemSelected = *callback;
  }
  p.theme = payload.theme;
  return new MPopupMenu(std::move(p));
}

QWidget* buildMSpinner(const PreviewPayload& payload) {
  MSpinnerProps p;
  p.variant = MSpinnerVariantConfig::fromVariantConfig(payload.variant);
  p.size = props::size(payload.propOrDefault("size"));
  // A blank icon text is reduced to an empty string.
  p.icon = std::string(strip(textForm(payload.propOrDefault("icon"))));
  p.theme = payload.theme;
  return new MSpinner(std::move(p));
}

QWidget* buildMSwitch(const PreviewPayload& payload) {
  MSwitchProps p;
  p.variant = MSwitchVariantConfig::fromVariantConfig(payload.variant);
  Json open = payload.propOrDefault("isOpen");
  // Consulted only when "isOpen" has neither a property nor a default. A default of false for
  // "isOpen" therefore decides even when "value" is true.
  if (open.is_null()) open = payload.propOrDefault("value");
  if (open.is_boolean()) {
    p.isOpen = open.get<bool>();
  } else {
    const std::string text = lower(std::string(strip(textForm(open))));
    // Stripped and lowered first, so " TRUE " opens the switch, as does "1". Null and other texts
    // leave it closed.
    p.isOpen = text == "true" || text == "1";
  }
  p.status = qtext(parseMSwitchStatus(payload.propOrDefault("status")));
  p.semanticIdentifier = qopt(props::optText(payload.propOrDefault("semanticIdentifier")));
  p.controller = objectPointer<MSwitchController>(payload, "controller");
  p.onChanged = payload.onChanged;
  p.theme = payload.theme;
  return new MSwitch(std::move(p));
}

QWidget* buildMIcon(const PreviewPayload& payload) {
  MIconProps p;
  p.variant = MIconVariantConfig::fromVariantConfig(payload.variant);
  const Json icon = payload.prop("icon");
  // Only an absent or null icon becomes "add". An empty text is passed on empty.
  p.icon = icon.is_null() ? "add" : textForm(icon);
  p.title = props::text(payload.prop("title"));
  // Anything but a number (a text included) is taken as no rotation.
  const Json rotate = payload.prop("rotate");
  p.rotate = rotate.is_number() ? rotate.get<double>() : 0;
  // Accepts true or the exact text "true". Case and spaces count, so "True" gives false.
  const auto exactlyTrue = [&](const char* key) {
    const Json value = payload.prop(key);
    return value == Json(true) || textForm(value) == "true";
  };
  p.spin = exactlyTrue("spin");
  p.disabled = exactlyTrue("disabled");
  p.loading = exactlyTrue("loading");
  p.fillUnset = exactlyTrue("fillUnset");
  // Any value that is not null counts as a fill, an empty text included. Otherwise fill stays as
  // MIconProps initialises it.
  if (const Json fill = payload.prop("fill"); !fill.is_null()) p.fill = textForm(fill);
  p.theme = payload.theme;
  return new MIcon(std::move(p));
}

// The names are matched exactly against componentName, and the order here becomes the order of the
// default registry. The table is filled during static initialisation, so a global object in
// another source file must not create the default registry in its own initialiser: it could find
// the table still empty.
const std::vector<std::pair<std::string, ComponentBuilder>> kComponentBuilders = {
    {"MButtonSet", buildMButtonSet},
    {"MModal", buildMModal},
    {"MPolicyRow", buildMPolicyRow},
    {"MListRow", buildMListRow},
    {"MTabs", buildMTabs},
    {"MCodeInput", buildMCodeInput},
    {"MInput", buildMInput},
    {"MStateView", buildMStateView},
    {"MPopupMenu", buildMPopupMenu},
    {"MSpinner", buildMSpinner},
    {"MSwitch", buildMSwitch},
    {"MIcon", buildMIcon},
};

}  // namespace tolm
