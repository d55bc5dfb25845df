// Pieces the standard dialogs share: a button row from the kit and a slot that
// swaps a rebuilt part in place (the kit's components take their properties once).
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/component_kit/components/mbutton_set/mbutton_set_data.h"
#include "app/component_kit/variants/variant_config.h"

namespace appui {

struct DialogButton {
  std::optional<QString> semanticIdentifier;
  QString label;
  tolm::MButtonStatus status = tolm::MButtonStatus::normal;
};

QWidget* dialogButtonSet(std::string_view variant, const std::vector<DialogButton>& buttons,
                         std::function<void(int)> onTap);
QWidget* dialogButtonSet(const tolm::VariantConfig& variant, const std::vector<DialogButton>& buttons,
                         std::function<void(int)> onTap);

// The look of an alert's text buttons: brand-coloured labels without a fill, at the
// end of the row.
tolm::VariantConfig textButtonsVariant();

// Holds one child at a time and lays it out to its full width.
class PartSlot final : public QWidget {
 public:
  explicit PartSlot(QWidget* parent = nullptr);
  void setPart(QWidget* part);
  QWidget* part() const { return part_; }

 private:
  QWidget* part_ = nullptr;
};

}  // namespace appui
