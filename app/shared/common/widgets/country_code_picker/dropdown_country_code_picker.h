#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/shared/common/country_code/country_code_entity.h"

class QLabel;

namespace tolm {
class MPopupMenu;
}

namespace app {

class AssetView;

struct DropdownCountryCodePickerProps {
  // After the first frame, after every choice and after a fallback to the default.
  std::function<void(const CountryCodeEntity&)> onChanged;
  // None or empty: all supported countries sorted for the language.
  std::optional<CountryCodeList> countryCodes;
  std::optional<CountryCodeEntity> selectedCountry;
  // Only when the user picks a country, after onChanged.
  std::function<void(const CountryCodeEntity&)> onSelected;
  std::optional<QString> semanticIdentifier;
};

// The flag and dialling code in front of a phone number; a tap opens the menu of
// countries below it.
class DropdownCountryCodePicker : public QWidget {
 public:
  explicit DropdownCountryCodePicker(DropdownCountryCodePickerProps props, QWidget* parent = nullptr);
  ~DropdownCountryCodePicker() override;

  void setProps(DropdownCountryCodePickerProps props);
  const DropdownCountryCodePickerProps& props() const { return props_; }

  const CountryCodeEntity& selection() const { return selection_; }
  // The menu's entries: the list in use without duplicates.
  const CountryCodeList& displayList() const { return display_; }
  // The selection as the display list holds it, else its first entry.
  CountryCodeEntity shownSelection() const;
  const QString& language() const { return language_; }

  void openMenu();
  bool isMenuOpen() const { return menuOpen_; }
  tolm::MPopupMenu* menu() const { return menu_; }
  // What a tap on a menu entry does.
  void choose(const CountryCodeEntity& entity);
  void closeMenu();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Publishes where the dial code's baseline lies ("textBaseline"), so that a field
  // holding the picker as its prefix can line the code up with the typed number.
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void setSelection(const CountryCodeEntity& entity);

  DropdownCountryCodePickerProps props_;
  QString language_;
  CountryCodeList list_;
  CountryCodeList display_;
  CountryCodeEntity selection_;
  bool menuOpen_ = false;
  AssetView* flag_ = nullptr;
  QLabel* dial_ = nullptr;
  QPointer<QWidget> popup_;
  tolm::MPopupMenu* menu_ = nullptr;
};

}  // namespace app
