/*
 * Shows the chosen country's flag and dial code as a button and opens a pop-up menu to choose
 * another. list_ is the list in use, display_ its copy without duplicates and selection_ the
 * choice; shownSelection maps the choice onto display_ for both the button and the menu's marked
 * entry. A change of properties or choice ends in rebuild, which renews the button's face. The
 * menu's callbacks hand choose or closeMenu to kit::post instead of calling them directly, and
 * menuOpen_ keeps a second menu from opening meanwhile.
 */
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/loop.h"
#include "app/kit/window_outline.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/country_code_picker/country_menu_item_row.h"
#include "app/shared/common/widgets/country_code_picker/country_picker_rules.h"
#include "app/component_kit/core/accessibility.h"
#include "app/shared/common/i18n/translator.h"

namespace app {
namespace {

// Clears the focus wherever it is in the application, not just on the picker.
void dropFocus() {
  if (QWidget* focused = QApplication::focusWidget()) {
    focused->clearFocus();
  }
}

}  // namespace

DropdownCountryCodePicker::DropdownCountryCodePicker(DropdownCountryCodePickerProps props, QWidget* parent)
    : QWidget(parent), props_(std::move(props)) {
  setCursor(Qt::PointingHandCursor);
  tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
  setFocusPolicy(Qt::StrongFocus);
  new tolm::FocusRing(this, this, tolm::TolmRadius{}.small());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Holds the place in the layout: rebuild() needs an existing flag widget to replace.
  flag_ = new AssetView(common_assets::flagPath({}), QSize(30, 20), std::nullopt, this);
  flag_->setCornerRadius(8);
  row->addWidget(flag_);
  row->addSpacing(8);
  dial_ = new QLabel(this);
  QFont font = dial_->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.bodyText()));
  dial_->setFont(font);
  QPalette palette = dial_->palette();
  palette.setColor(QPalette::WindowText, tolm::TolmColorFg{}.defaultValue());
  dial_->setPalette(palette);
  // Exactly one line high with the text at its top: its baseline is its top plus the ascent.
  dial_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  dial_->setFixedHeight(QFontMetrics(font).height());
  row->addWidget(dial_, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  row->addWidget(new CommonIconAsset(QStringLiteral("arrow_drop_down.png"), 18, std::nullopt,
                                     tolm::TolmColorFg{}.defaultValue(), this));

  language_ = country_picker::effectiveLanguage();
  // The order counts: the selection is resolved in list_, and rebuild() reads both.
  list_ = country_picker::listInUse(props_.countryCodes);
  selection_ = country_picker::initialSelection(list_, props_.selectedCountry);
  rebuild();
  // Not called directly, since the code creating the picker has no pointer to it while the
  // constructor runs.
  kit::post(
      [this] {
        if (props_.onChanged) props_.onChanged(selection_);
      },
      this);
}

DropdownCountryCodePicker::~DropdownCountryCodePicker() {
  // A menu left open when the picker goes is closed with it: hidden now, so that no key or
  // click reaches it meanwhile, and deleted once the event that may be running in it ends.
  if (popup_) {
    // Taken off first, so that the Hide event sent by hide() does not come back to a picker being
    // destroyed. hide() does not set off WA_DeleteOnClose, hence the explicit deletion.
    popup_->removeEventFilter(this);
    popup_->hide();
    popup_->deleteLater();
  }
}

// The choice as found in display_, else the first entry, else, with an empty list, the choice
// itself. selection_ is left unchanged.
CountryCodeEntity DropdownCountryCodePicker::shownSelection() const {
  if (auto resolved = country_picker::resolveIn(display_, selection_)) {
    return *resolved;
  }
  return display_.empty() ? selection_ : display_.front();
}

void DropdownCountryCodePicker::setProps(DropdownCountryCodePickerProps props) {
  language_ = country_picker::effectiveLanguage();
  // Compares with the old props_, so it must come before the move below.
  const country_picker::Update change = country_picker::update(props_.countryCodes, props.countryCodes,
                                                               props_.selectedCountry, props.selectedCountry,
                                                               selection_);
  props_ = std::move(props);
  if (change.listChanged) {
    list_ = country_picker::listInUse(props_.countryCodes);
  }
  if (change.rebuild) {
    selection_ = change.selection;
  }
  // Runs even when the update asks for no rebuild, because the identifier and the translated
  // accessible name are set there too.
  rebuild();
  // Only a fallback is reported here, not a selection that came from the new properties.
  if (change.fellBack && props_.onChanged) {
    props_.onChanged(selection_);
  }
}

void DropdownCountryCodePicker::rebuild() {
  display_ = country_picker::withoutDuplicates(list_);
  const CountryCodeEntity shown = shownSelection();
  // Deletion is deferred, so the old flag is still valid for replaceWidget below, which gives back
  // the layout item but does not delete the widget.
  flag_->deleteLater();
  auto* flag = new AssetView(common_assets::flagPath(shown.isoCode), QSize(30, 20), std::nullopt, this);
  flag->setCornerRadius(8);
  delete static_cast<QHBoxLayout*>(layout())->replaceWidget(flag_, flag);  // the old item
  flag_ = flag;
  dial_->setText(shown.dialCode);
  if (props_.semanticIdentifier) setObjectName(*props_.semanticIdentifier);
  setAccessibleName(i18n::tr(QStringLiteral("accessibleCountryCode")));
  setAccessibleDescription(shown.dialCode);
}

// Calls no callback; choose() does that after it.
void DropdownCountryCodePicker::setSelection(const CountryCodeEntity& entity) {
  selection_ = entity;
  rebuild();
}

void DropdownCountryCodePicker::openMenu() {
  if (menuOpen_) {
    return;
  }
  menuOpen_ = true;
  dropFocus();
  const CountryCodeEntity shown = shownSelection();
  const bool chinese = language_ == QLatin1String("zh");
  tolm::MPopupMenuProps menuProps;
  const tolm::VariantConfig base = tolm::mpopup_menu::getTolmVariant("outlined-popup-menu");
  tolm::Json layout = base.layout();
  layout["menuWidth"] = "250px";
  layout["menuMaxHeight"] = "320px";
  layout["itemHeight"] = "48px";
  layout["itemPadding"] = "0 15px";  // 220 px of content in the 250 px menu
  layout["menuBorderRadius"] = "8px";
  layout["menuElevation"] = "6px";
  // The current country stands out in the list (the outlined menu marks nothing).
  tolm::Json appearance = base.appearance();
  appearance["selectedItemBackgroundColor"] = "color.semantic.type_bg.secondary-brand";
  appearance["selectedItemTextColor"] = "color.semantic.type_fg.brand";
  menuProps.variant = base.copyWith({.layout = layout, .appearance = appearance});
  int selected = -1;
  for (int i = 0; i < static_cast<int>(display_.size()); ++i) {
    const CountryCodeEntity& entity = display_[static_cast<size_t>(i)];
    tolm::MPopupMenuOption option;
    // Pads the code to six characters and adds a space, so with "+86" the name starts at the
    // eighth character. Where the entry has a label, a CountryMenuItemRow takes its place below.
    option.label = (entity.dialCode.leftJustified(6, u' ') + u' ' + (chinese ? entity.nameCn : entity.nameEn))
                       .toStdString();
    option.value = entity.isoCode.toStdString();
    if (props_.semanticIdentifier) {
      option.semanticIdentifier = (*props_.semanticIdentifier + ".option." + entity.isoCode.toLower()).toStdString();
    }
    // Full equality is enough, as shown is a copy of an entry of display_; -1 remains only for an
    // empty list.
    if (entity == shown) selected = i;
    menuProps.items.push_back(std::move(option));
  }
  menuProps.selectedIndex = selected;
  // The menu may outlive the picker until its deferred deletion: its callbacks check first.
  const QPointer<DropdownCountryCodePicker> self(this);
  menuProps.onItemSelected = [this, self](const tolm::MPopupMenuOption& option) {
    if (!self) return;
    for (const CountryCodeEntity& entity : display_) {
      if (entity.isoCode.toStdString() == option.value) {
        // A copy, because the posted call must not depend on display_, which setProps may have
        // rebuilt by then.
        const CountryCodeEntity chosen = entity;
        kit::post([this, chosen] { choose(chosen); }, this);
        return;
      }
    }
  };
  // Escape: the menu closes and the keyboard is back on the picker.
  menuProps.onDismiss = [this, self] {
    if (!self) return;
    kit::post(
        [this] {
          // openMenu() dropped the focus, so it has to be given back explicitly after closing.
          closeMenu();
          setFocus(Qt::OtherFocusReason);
        },
        this);
  };

  // Without a parent the window is not deleted along with the picker; the destructor sees to that.
  auto* popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(0, 0, 0, 0);
  menu_ = new tolm::MPopupMenu(std::move(menuProps), popup);
  // Each entry draws its dial code and, aligned right, the country name.
  for (size_t i = 0; i < menu_->items().size() && i < display_.size(); ++i) {
    tolm::MPopupMenuItem* item = menu_->items()[i];
    const CountryCodeEntity& entity = display_[i];
    auto* row = new CountryMenuItemRow(entity.dialCode, chinese ? entity.nameCn : entity.nameEn, item);
    if (item->layout() != nullptr && item->label() != nullptr) {
      delete item->layout()->replaceWidget(item->label(), row);
      // Out of the layout the label is still a child of the entry and would be painted under the
      // row.
      item->label()->hide();
    }
  }
  column->addWidget(menu_);
  popup->setFixedSize(menu_->size());
  const QMargins shadow = menu_->contentsMargins();
  // Without a compositor the window is cut to the card: no shadow, and no black round it.
  kit::setWindowOutline(popup, {shadow, menu_->menuStyle().menuBorderRadius});
  // The margins hold the shadow; subtracting them places the card, not the window, 16 pixels left
  // of the picker and 12 below it. With a left margin of 10 the window starts at -26 and the card
  // at -16.
  popup->move(mapToGlobal(QPoint(-16 - shadow.left(), this->height() + 12 - shadow.top())));
  popup->installEventFilter(this);
  popup_ = popup;
  popup->show();
}

void DropdownCountryCodePicker::choose(const CountryCodeEntity& entity) {
  menuOpen_ = false;
  dropFocus();
  if (popup_) {
    // With the filter gone, the Hide event from close() no longer resets the state, so this method
    // does it by hand. menu_ is a child of the window and goes with it.
    popup_->removeEventFilter(this);
    popup_->close();
  }
  menu_ = nullptr;
  // Stored and shown before the callbacks, so they find the new choice in place. Both also run
  // when the current country is picked again; onChanged is called for the first selection and for
  // a fallback as well.
  setSelection(entity);
  if (props_.onChanged) props_.onChanged(selection_);
  if (props_.onSelected) props_.onSelected(selection_);
}

// Ends the menu without touching the selection or calling a callback.
void DropdownCountryCodePicker::closeMenu() {
  menuOpen_ = false;
  menu_ = nullptr;
  if (popup_) {
    popup_->removeEventFilter(this);
    popup_->close();
  }
}

bool DropdownCountryCodePicker::eventFilter(QObject* watched, QEvent* event) {
  // A click outside closes the pop-up window by itself.
  if (watched == popup_ && event->type() == QEvent::Hide) {
    menuOpen_ = false;
    menu_ = nullptr;
  }
  return QWidget::eventFilter(watched, event);
}

void DropdownCountryCodePicker::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    openMenu();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void DropdownCountryCodePicker::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Publishes the dial code's baseline, measured from the picker's top: a label at 5 with an
  // ascent of 15 gives 20.
  setProperty("textBaseline", dial_->geometry().top() + QFontMetrics(dial_->font()).ascent());
}

void DropdownCountryCodePicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    openMenu();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace app
