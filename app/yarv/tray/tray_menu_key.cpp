/*
 * Translates tray menu keys to their strings and back through one shared table, which both lookups
 * scan from the top. The unknown key has no table entry because it is the fallback of both
 * directions, so a string such as "separator_main" comes back as unknown.
 */
#include "app/yarv/tray/tray_menu_item.h"

namespace yarv {

namespace {
constexpr std::pair<TrayMenuKey, const char*> kValues[] = {
    {TrayMenuKey::networkSelection, "network_selection"},
    {TrayMenuKey::nodeSelection, "node_selection"},
    {TrayMenuKey::systemProxy, "system_proxy"},
    {TrayMenuKey::accountSettings, "account_settings"},
    {TrayMenuKey::openMain, "open_main"},
    {TrayMenuKey::moreSettings, "more_settings"},
    {TrayMenuKey::privacyCheck, "privacy_check"},
    {TrayMenuKey::exit, "exit"},
};
}  // namespace

QString trayMenuKeyValue(TrayMenuKey key) {
  for (const auto& [k, v] : kValues)
    if (k == key) return QString::fromLatin1(v);
  return QStringLiteral("unknown");
}

TrayMenuKey trayMenuKeyFromValue(const QString& value) {
  for (const auto& [k, v] : kValues)
    if (value == QLatin1String(v)) return k;
  return TrayMenuKey::unknown;
}

}  // namespace yarv
