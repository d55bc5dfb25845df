#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "app/component_kit/components/mbutton_set/mbutton_set_data.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_option.h"
#include "app/component_kit/components/registry/component_definition.h"

namespace tolm {

// One builder per component of the kit. A component added to the kit joins the
// default registry by adding its builder to kComponentBuilders (component_builders.cpp).
QWidget* buildMButtonSet(const PreviewPayload& payload);
QWidget* buildMModal(const PreviewPayload& payload);
QWidget* buildMPolicyRow(const PreviewPayload& payload);
QWidget* buildMListRow(const PreviewPayload& payload);
QWidget* buildMTabs(const PreviewPayload& payload);
QWidget* buildMCodeInput(const PreviewPayload& payload);
QWidget* buildMInput(const PreviewPayload& payload);
QWidget* buildMStateView(const PreviewPayload& payload);
QWidget* buildMPopupMenu(const PreviewPayload& payload);
QWidget* buildMSpinner(const PreviewPayload& payload);
QWidget* buildMSwitch(const PreviewPayload& payload);
QWidget* buildMIcon(const PreviewPayload& payload);

// The default registry's builders in registration order.
extern const std::vector<std::pair<std::string, ComponentBuilder>> kComponentBuilders;

// Property parsers of the builders.

// "loading" and "disabled" in any case (stripped); anything else normal.
MButtonStatus parseMButtonStatus(const Json& value);
// A text, or a list of up to ten texts or maps; anything else gives no items.
std::vector<MButtonSetDataItem> parseButtonSetData(const Json& value);
// Per-item "icon" and "status" samples laid over the items (lists, index-aligned).
std::vector<MButtonSetDataItem> withPreviewSamples(std::vector<MButtonSetDataItem> items, const Json& icons,
                                                   const Json& statuses);
// Options from "items" (texts or maps); three sample options when none remain.
std::vector<MPopupMenuOption> parseMenuItems(const Json& props);
// Per-option "icon" and "tone" samples laid over the options.
std::vector<MPopupMenuOption> withPreviewSamples(std::vector<MPopupMenuOption> options, const Json& icons,
                                                 const Json& tones);
// A list of labels, or a text split at ASCII and full-width commas; blanks dropped.
QStringList parseTabsLabels(const Json& value);
// A number, "", "auto", "infinity", "double.infinity", "full", "100%" or a length with "px".
// Infinite sizes come back as +infinity.
std::optional<double> parseModalSize(const Json& value);
// "loading" or "disabled" (stripped, case kept) give "disabled"; anything else "normal".
std::string parseMSwitchStatus(const Json& value);

}  // namespace tolm
