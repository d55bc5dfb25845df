/*
 * Holds a variant as six JSON sections, each behind a shared pointer to const Json. Copies and
 * copyWith results can therefore share the sections that did not change, and an edit means new
 * storage for the section concerned. fromJson brings loose input into a fixed shape, maps for four
 * sections and lists of maps for items and breakpoints, and toJson writes that shape back under
 * one spelling of each key. cloneConfig copies all six sections when shared storage is not wanted.
 */
#include "app/component_kit/variants/variant_config.h"

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"

namespace tolm {
namespace {

// Each call makes new storage, so two sections with equal contents still have different pointers,
// which sharesStorageWith can tell apart.
std::shared_ptr<const Json> share(Json value) {
  return std::make_shared<const Json>(std::move(value));
}

// The first of `keys` whose entry holds a value.
const Json* firstHeld(const Json& json, std::initializer_list<std::string_view> keys) {
  // An entry that holds no value is passed over and does not end the search, so the order of the
  // keys is the order of preference.
  for (std::string_view key : keys) {
    if (const Json* entry = jsonEntry(json, key); holdsValue(entry)) {
      return entry;
    }
  }
  return nullptr;
}

// A list whose elements are made maps; false when `value` is not a list.
bool mapList(const Json& value, Json& out) {
  if (!value.is_array()) {
    return false;
  }
  // Reached only for a list, so `out` keeps its earlier contents when the result is false.
  out = Json::array();
  for (const Json& element : value) {
    // One map comes out for each element that goes in; none may be dropped, because responsive
    // overrides find items by their index.
    out.push_back(asJsonMap(element));
  }
  return true;
}

}  // namespace

// Items and breakpoints start as lists and the rest as maps. No pointer is left null, which toJson
// and operator== rely on when they dereference without a check.
VariantConfig::VariantConfig()
    : VariantConfig(share(Json::object()), share(Json::object()), share(Json::object()),
                    share(Json::array()), share(Json::array()), share(Json::object())) {}

// Takes the pointers as they are, so callers must pass non-null sections of the right kind.
VariantConfig::VariantConfig(Section layout, Section appearance, Section itemDefaults,
                             Section item, Section breakpoints, Section responsiveOverrides)
    : layout_(std::move(layout)),
      appearance_(std::move(appearance)),
      itemDefaults_(std::move(itemDefaults)),
      item_(std::move(item)),
      breakpoints_(std::move(breakpoints)),
      responsiveOverrides_(std::move(responsiveOverrides)) {}

// Only items and breakpoints can make this fail, when they hold something other than a list; if
// absent they become empty lists. `error` may be null, and its text is written only on failure.
std::optional<VariantConfig> VariantConfig::fromJson(const Json& json, std::string* error) {
  const auto fail = [error](std::string message) -> std::optional<VariantConfig> {
    if (error != nullptr) {
      *error = std::move(message);
    }
    return std::nullopt;
  };

  // If both spellings hold a value, "ItemDefaults" wins, the one that toJson writes.
  const Json* defaults = firstHeld(json, {"ItemDefaults", "itemDefaults"});

  Json items = Json::array();
  if (const Json* entry = firstHeld(json, {"Item", "item", "children"})) {
    if (!mapList(*entry, items)) {
      // For example, {"Item": "a"} gives "variant items must be a list, got string".
      return fail("variant items must be a list, got " + std::string(entry->type_name()));
    }
  }
  Json breakpoints = Json::array();
  if (const Json* entry = jsonEntry(json, "breakpoints"); holdsValue(entry)) {
    if (!mapList(*entry, breakpoints)) {
      return fail("variant breakpoints must be a list, got " + std::string(entry->type_name()));
    }
  }
  const auto section = [&json](std::string_view key) {
    const Json* entry = jsonEntry(json, key);
    return share(entry != nullptr ? asJsonMap(*entry) : Json::object());
  };
  return VariantConfig(section("layout"), section("appearance"),
                       share(defaults != nullptr ? asJsonMap(*defaults) : Json::object()),
                       share(std::move(items)), share(std::move(breakpoints)),
                       section("responsiveOverrides"));
}

Json VariantConfig::toJson() const {
  Json json = Json::object();
  json["layout"] = *layout_;
  json["appearance"] = *appearance_;
  json["ItemDefaults"] = *itemDefaults_;
  json["Item"] = *item_;
  // Left out when empty; fromJson reads a missing entry as an empty section, so nothing is lost on
  // the way back.
  if (!breakpoints_->empty()) {
    json["breakpoints"] = *breakpoints_;
  }
  if (!responsiveOverrides_->empty()) {
    json["responsiveOverrides"] = *responsiveOverrides_;
  }
  return json;
}

VariantConfig VariantConfig::copyWith(Changes changes) const {
  const auto pick = [](std::optional<Json>& replacement, const Section& current) {
    // A given replacement, even an empty map, gets new storage, while an absent one keeps the
    // current pointer and copies no JSON.
    return replacement ? share(std::move(*replacement)) : current;
  };
  return VariantConfig(pick(changes.layout, layout_), pick(changes.appearance, appearance_),
                       pick(changes.itemDefaults, itemDefaults_), pick(changes.item, item_),
                       breakpoints_, responsiveOverrides_);
}

bool VariantConfig::sharesStorageWith(const VariantConfig& other) const {
  // Compares pointers and not contents: a plain copy shares storage, while a cloneConfig result
  // does not, though == holds for both.
  return layout_ == other.layout_ && appearance_ == other.appearance_ &&
         itemDefaults_ == other.itemDefaults_ && item_ == other.item_ &&
         breakpoints_ == other.breakpoints_ && responsiveOverrides_ == other.responsiveOverrides_;
}

bool operator==(const VariantConfig& a, const VariantConfig& b) {
  return *a.layout_ == *b.layout_ && *a.appearance_ == *b.appearance_ &&
         *a.itemDefaults_ == *b.itemDefaults_ && *a.item_ == *b.item_ &&
         *a.breakpoints_ == *b.breakpoints_ && *a.responsiveOverrides_ == *b.responsiveOverrides_;
}

VariantConfig cloneConfig(const VariantConfig& config) {
  // Json is a value type: copying a section copies every nested map and list.
  return VariantConfig(share(*config.layout_), share(*config.appearance_),
                       share(*config.itemDefaults_), share(*config.item_),
                       share(*config.breakpoints_), share(*config.responsiveOverrides_));
}

}  // namespace tolm
