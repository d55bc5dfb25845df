// The country-code picker: default lists in English and Chinese, a short list, a
// selection outside its list, and the open menu.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "platform/secret_store/in_memory_secret_store.h"

using namespace app;

int main(int argc, char** argv) {
  // Outlives sheet::run, so the storage opened in it stays usable while the sheet is drawn.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "country_code_picker", [&](sheet::Sheet& page) {
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    // The cells below pick entries by position, up to all[6], so the list needs at least seven
    // entries, and a change in its order changes which countries the labelled cells show.
    const CountryCodeList all = CountryCodeManager::getAllSupported();
    std::vector<sheet::Sheet::Cell> flags;
    for (const auto& entity : all) {
      flags.push_back({entity.nameEn, new DropdownCountryCodePicker({.selectedCountry = entity})});
    }
    page.addRow("each flag", flags);
    auto* focused = new DropdownCountryCodePicker({.selectedCountry = all[2]});
    // The selected entry is all[6] while the list holds just all[2] and all[3], which forces the
    // picker's fallback.
    page.addRow("lists", {{"filtered CN/HK, JP given (fallback)",
                           new DropdownCountryCodePicker({.countryCodes = CountryCodeList{all[2], all[3]},
                                                          .selectedCountry = all[6]})},
                          {"reached by Tab", focused}});
    // The picker with its menu drawn into the host (a menu is its own window otherwise).
    auto menuCell = [&page](DropdownCountryCodePickerProps props) {
      auto* host = new QWidget;
      host->setFixedSize(320, 400);
      auto* picker = new DropdownCountryCodePicker(std::move(props), host);
      picker->move(24, 8);
      auto* menuHost = new QWidget(host);
      // Starts 12 below the picker, whose top is at 8, so the menu appears under its button.
      menuHost->setGeometry(8, 8 + picker->sizeHint().height() + 12, 300, 380);
      // Runs after the sheet is shown, long after this lambda has returned, so the two pointers
      // are captured by value.
      page.afterShow([picker, menuHost] {
        picker->openMenu();
        if (picker->menu()) {
          // The menu sits inside a popup container, and the container is what gets moved, frame
          // included.
          QWidget* popup = picker->menu()->parentWidget();
          // The order matters. The popup is hidden, loses its window flags and becomes a plain
          // child of menuHost. Changing the parent hides a widget in Qt, so it has to be shown
          // again at the end.
          popup->hide();
          popup->setWindowFlags(Qt::Widget);
          popup->setParent(menuHost);
          popup->move(0, 0);
          popup->show();
        }
      });
      return host;
    };
    // A copy with both names made long, so that the same entry tests the menu's width in English
    // and in Chinese.
    CountryCodeEntity longName = all[0];
    longName.nameEn = "United States of America and Its Outlying Territories";
    longName.nameCn = "美利坚合众国及其本土以外的海外领地和属地";
    page.addRow("menu (en)", {{"open", menuCell({.selectedCountry = all[3]})},
                              {"long name", menuCell({.countryCodes = CountryCodeList{longName, all[2], all[3]},
                                                      .selectedCountry = all[2]})}});
    AppVersionStorage::setLanguage("zh");
    page.addRow("menu (zh)", {{"open", menuCell({.selectedCountry = all[2]})},
                              {"long name", menuCell({.countryCodes = CountryCodeList{longName, all[2], all[3]},
                                                      .selectedCountry = all[2]})}});
    // Last: opening the menus above takes the focus away from whatever has it.
    page.afterShow([focused] { focused->setFocus(Qt::TabFocusReason); });
    page.keepNaturalWidth();
  });
}
