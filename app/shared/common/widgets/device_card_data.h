// What a device card shows of one device of the account's device list, and the
// choices that depend on it (kind icon, menu entries).
#pragma once

#include <vector>

#include <QString>

#include "app/component_kit/components/mpopup_menu/mpopup_menu_option.h"
#include "app/shared/common/widgets/text_lookup.h"

namespace common {

// Wire numbers of the device categories the list recognises.
namespace device_category {
inline constexpr int kPhone = 2;
inline constexpr int kTablet = 3;
inline constexpr int kWeb = 5;
inline constexpr int kPc = 7;
}  // namespace device_category

struct DeviceCardData {
  QString name;
  QString deviceId;
  bool current = false;     // the device the app runs on
  bool online = false;
  int category = 0;
  QString machineCode;
  QString systemVersion;    // the system's display name
  bool removable = false;   // may be unbound
  QString typeLabel;        // spoken label of the kind icon; may be empty
};

// "phone.svg", "pc.svg" (PC and web) or "pad.svg"; "phone.svg" for anything else.
QString deviceKindIconFile(int category);

// The kind icon's spoken label: the type label, else the icon's file name.
QString deviceKindSpokenLabel(const DeviceCardData& device);

inline const std::string kRenameValue = "rename";
inline const std::string kUnbindValue = "unbind";

// "rename" always; "unbind" only for a device that is not the current one and is
// removable.
std::vector<tolm::MPopupMenuOption> deviceMenuOptions(const DeviceCardData& device, const TextLookup& lookup);

}  // namespace common
