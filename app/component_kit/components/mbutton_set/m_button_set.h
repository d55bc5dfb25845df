#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/component_kit/components/mbutton_set/mbutton_set_data.h"
#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

class MButtonSetItem;

// Properties of a button set; fixed at construction.
struct MButtonSetProps {
  VariantConfig variant;                   // mbutton_set::getTolmVariant(...) normally
  std::vector<MButtonSetDataItem> data;    // only the first 10 are shown
  std::function<void(int)> onItemTap;      // the data index; absent = taps do nothing
  const Json* theme = nullptr;             // token tree; nullptr means tolmTheme()
  std::optional<std::string> forcedState;  // "disabled", "active", "hover" or "focus"
  // Where the set is given no width limit (a horizontally scrolling area), buttons
  // keep their content width instead of filling a row.
  bool unboundedWidth = false;
};

// A row, column or wrapping run of one to ten buttons sharing one variant. The set
// lays its buttons out, pads them and paints its background; each button is an
// MButtonSetItem with its own focus ring. Breakpoints of the variant are measured
// against the window's width.
class MButtonSet : public QWidget {
 public:
  static constexpr size_t kMaxButtons = 10;

  explicit MButtonSet(MButtonSetProps props, QWidget* parent = nullptr);
  ~MButtonSet() override;

  const MButtonSetProps& props() const { return props_; }

  // The shown buttons in visual order (reversed for "-reverse" directions); each
  // keeps its data index.
  std::vector<MButtonSetItem*> items() const;
  bool fills() const { return fill_; }
  bool isColumn() const { return column_; }
  bool wraps() const { return wrap_; }

  // Builds the set from an already resolved variant.
  void buildResolved(const VariantConfig& resolved, bool widthBounded);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const Json& themeTree() const;
  void build();
  bool hasBreakpoints() const;
  void followBreakpoints();

  QPointer<QWidget> watchedWindow_;

  MButtonSetProps props_;
  std::vector<MButtonSetItem*> items_;
  std::optional<QColor> background_;
  std::vector<std::string> activeBreakpoints_;
  bool fill_ = false;
  bool column_ = false;
  bool wrap_ = false;
};

}  // namespace tolm
