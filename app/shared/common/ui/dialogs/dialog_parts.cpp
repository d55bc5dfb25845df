/*
 * Turns plain lists of labels into kit button rows and lets one part of a dialog be swapped while
 * its surroundings stay. The dialogButtonSet that takes a name looks the variant up and forwards
 * to the one that takes a config; textButtonsVariant makes a config for that second one. PartSlot
 * keeps at most one current part in its layout and disposes of the part it replaces.
 */
#include "app/shared/common/ui/dialogs/dialog_parts.h"

#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace appui {

QWidget* dialogButtonSet(std::string_view variant, const std::vector<DialogButton>& buttons,
                         std::function<void(int)> onTap) {
  return dialogButtonSet(tolm::mbutton_set::getTolmVariant(variant), buttons, std::move(onTap));
}

tolm::VariantConfig textButtonsVariant() {
  // Built on the first call by editing the JSON form of "text-fill", then kept; callers get
  // copies.
  static const tolm::VariantConfig variant = [] {
    tolm::Json json = tolm::mbutton_set::getTolmVariant("text-fill").toJson();
    json["layout"]["horizontalAlign"] = "end";
    const auto textButton = [](tolm::Json& item) {
      item["color"] = "color.semantic.type_fg.brand";
      item["width"] = "auto";
      item["height"] = "32px";
      item["horizontalPadding"] = "spacing.semantic.alias.s";
      item["borderRadius"] = "radius.semantic.alias.small";
      item["flexWeight"] = 0;
    };
    // The defaults and the listed items get the same edit, so an item with values of its own
    // doesn't fall back to the old look.
    textButton(json["ItemDefaults"]);
    for (tolm::Json& item : json["Item"]) textButton(item);
    // If the edited JSON doesn't parse, the plain "text-fill" variant is used instead.
    return tolm::VariantConfig::fromJson(json).value_or(tolm::mbutton_set::getTolmVariant("text-fill"));
  }();
  return variant;
}

QWidget* dialogButtonSet(const tolm::VariantConfig& variant, const std::vector<DialogButton>& buttons,
                         std::function<void(int)> onTap) {
  tolm::MButtonSetProps props;
  props.variant = variant;
  props.theme = &tolm::tolmTheme();
  props.onItemTap = std::move(onTap);
  for (const DialogButton& button : buttons) {
    tolm::MButtonSetDataItem item;
    // An empty identifier counts as none.
    if (button.semanticIdentifier && !button.semanticIdentifier->isEmpty()) {
      item.semanticIdentifier = button.semanticIdentifier->toStdString();
    }
    item.text = button.label.toStdString();
    item.status = button.status;
    props.data.push_back(std::move(item));
  }
  // The row has no parent yet: the caller has to place it in a layout or give it one.
  return new tolm::MButtonSet(std::move(props));
}

PartSlot::PartSlot(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// Null empties the slot. A new part must not be the current one, which is scheduled for deletion
// here.
void PartSlot::setPart(QWidget* part) {
  if (part_ != nullptr) {
    layout()->removeWidget(part_);
    part_->hide();
    // Deferred, since the swap may be started from a handler of the old part itself.
    part_->deleteLater();
  }
  part_ = part;
  if (part_ != nullptr) {
    part_->setParent(this);
    layout()->addWidget(part_);
    part_->show();
  }
  updateGeometry();
}

}  // namespace appui
