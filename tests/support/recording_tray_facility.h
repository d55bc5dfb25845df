// The tray facility of tests: keeps the icon, tool tip and rows last set, counts
// the menu updates, holds the pop-up until the test releases it (or completes it
// at once), and lets the test click the icon and rows as the desktop would.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

#include "app/kit/future.h"
#include "app/yarv/tray/tray_facility.h"
#include "app/yarv/tray/tray_menu_manager.h"

namespace testsupport {

class RecordingTrayFacility final : public yarv::TrayFacility {
 public:
  void setIcon(const QString& assetPath) override {
    icon = assetPath;
    icons << assetPath;
  }
  void setToolTip(const QString& text) override { toolTip = text; }
  void setMenu(std::vector<yarv::TrayRow> value) override {
    if (failSetMenu) throw std::runtime_error("menu refused");
    rows = std::move(value);
    ++menuUpdates;
  }
  kit::Task<void> popUpMenu() override {
    ++popUps;
    if (!holdPopUp) co_return;
    held.emplace();
    auto waiting = held->future();
    co_await waiting;
  }
  void releasePopUp() {
    if (held) std::exchange(held, std::nullopt)->complete();
  }
  void setListener(yarv::TrayListener value) override { listener = std::move(value); }

  // The row with `key`, searched in submenus too.
  const yarv::TrayRow* row(const QString& key) const { return find(rows, key); }
  // Clicks a row as the desktop reports it: its own handler first for the
  // selection and checkbox rows, then the row-click report.
  void click(const QString& key) {
    const yarv::TrayRow* r = row(key);
    if (r == nullptr) return;
    const yarv::TrayRow copy = *r;
    if (copy.type == "persistentCheckbox" || copy.type == "checkbox") listener.onCheckboxRowClicked(copy);
    listener.onRowClicked(copy);
  }

  QString icon;
  QStringList icons;
  std::optional<QString> toolTip;
  std::vector<yarv::TrayRow> rows;
  int menuUpdates = 0;
  int popUps = 0;
  bool holdPopUp = false;
  bool failSetMenu = false;
  std::optional<kit::Completer<void>> held;
  yarv::TrayListener listener;

 private:
  static const yarv::TrayRow* find(const std::vector<yarv::TrayRow>& list, const QString& key) {
    for (const auto& r : list) {
      if (r.key == key) return &r;
      if (const auto* inner = find(r.submenu, key)) return inner;
    }
    return nullptr;
  }
};

// Exit steps for a menu whose exit is never taken (sheets, benchmarks): taking one
// ends the run loudly.
inline yarv::TrayExitSteps exitNotTaken() {
  yarv::TrayExitSteps steps;
  steps.disconnect = []() -> kit::Task<bool> { qFatal("tray exit taken where none was expected"); };
  steps.stopVpn = []() -> kit::Task<void> { qFatal("tray exit taken where none was expected"); };
  steps.endProcess = [](int) { qFatal("tray exit taken where none was expected"); };
  return steps;
}

}  // namespace testsupport
