/*
 * Picks a device card's icon file, spoken label and menu entries from its data, with plain
 * functions that keep no state.
 */
#include "app/shared/common/widgets/device_card_data.h"

#include "app/shared/common/assets/shared_icons.h"

namespace common {

QString deviceKindIconFile(int category) {
  switch (category) {
    case device_category::kPc:
    case device_category::kWeb:
      return QStringLiteral("pc.svg");
    case device_category::kTablet:
      return QStringLiteral("pad.svg");
    // Takes kPhone as well as unknown numbers, such as the initial category 0.
    default:
      return QStringLiteral("phone.svg");
  }
}

QString deviceKindSpokenLabel(const DeviceCardData& device) {
  return device.typeLabel.isEmpty() ? deviceKindIconFile(device.category) : device.typeLabel;
}

std::vector<tolm::MPopupMenuOption> deviceMenuOptions(const DeviceCardData& device, const TextLookup& lookup) {
  std::vector<tolm::MPopupMenuOption> options;
  // DeviceInfoCard::chooseOption() acts on the value, so the label may be translated freely.
  options.push_back({.label = lookUpText(lookup, "renameDevice").toStdString(),
                     .value = kRenameValue,
                     .icon = sharedIconPath("edit.svg"),
                     .tone = tolm::MPopupMenuItemTone::normal,
                     .semanticIdentifier = "device.menu.rename"});
  // Both conditions count: a current device marked removable still gets the rename entry alone,
  // and so does another device that isn't removable.
  if (!device.current && device.removable) {
    options.push_back({.label = lookUpText(lookup, "deleteDevice").toStdString(),
                       .value = kUnbindValue,
                       .icon = sharedIconPath("delete.svg"),
                       .tone = tolm::MPopupMenuItemTone::danger,
                       .semanticIdentifier = "device.menu.delete"});
  }
  return options;
}

}  // namespace common
