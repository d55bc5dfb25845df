#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QRectF>
#include <QWidget>

#include "app/component_kit/components/mpolicy_row/mpolicy_row_style.h"
#include "app/component_kit/components/mpolicy_row/mpolicy_row_variants.h"
#include "app/component_kit/components/mpolicy_row/policy_text_layout.h"

namespace tolm {

class PolicyCheckbox;
class PolicyLinkStop;
class PolicyTextView;

struct MPolicyRowProps {
  VariantConfig variant = mpolicy_row::getTolmVariant("default-policy-row");
  std::string text;
  std::vector<std::string> policyTexts;  // phrases of `text` shown as links, in policy order
  bool checked = false;
  std::optional<std::string> checkboxSemanticIdentifier;
  std::function<void(bool)> onChanged;   // the new value, after each toggle
  std::function<void(int)> onPolicyTap;  // index in policyTexts of the tapped link
  const Json* theme = nullptr;           // none: tolmTheme()
};

// An agreement line: a check box and a sentence whose policy phrases are links. The
// check box and each link are Tab stops.
// Keeps its own checked value; keeps sentences without spaces on one line by
// shrinking them slightly when they would just wrap.
class MPolicyRow : public QWidget {
 public:
  static constexpr const char* kCheckboxKey = "m-policy-row-checkbox";
  static constexpr const char* kCheckboxBoxKey = "m-policy-row-checkbox-box";

  explicit MPolicyRow(MPolicyRowProps props, QWidget* parent = nullptr);

  const MPolicyRowProps& props() const { return props_; }

  bool isChecked() const { return checked_; }
  // A new `checked` from the caller; replaces the current value only when it differs
  // from the one given before.
  void setCheckedProperty(bool checked);

  // How the row is laid out at a given width.
  struct Arrangement {
    double textWidth = 0;       // room left for the text
    bool singleLine = false;    // kept on one line (shrunk when needed)
    double checkboxOffset = 0;  // downward shift of the box
    double textScale = 1;
    QRectF checkboxRect;
    QRectF textRect;
    double height = 0;
  };
  Arrangement arrangementFor(double width) const;
  const Arrangement& arrangement() const { return arrangement_; }

  const MPolicyRowStyle& rowStyle() const { return style_; }
  const PolicyTextLayout& textLayout() const { return text_; }
  // Where the link of `policyIndex` is drawn, in the row's coordinates.
  std::optional<QRectF> linkRect(int policyIndex) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class PolicyLinkStop;
  friend class PolicyTextView;
  void toggled();
  void policyTapped(int index);

  MPolicyRowProps props_;
  MPolicyRowStyle style_;
  PolicyTextLayout text_;
  bool checked_;
  Arrangement arrangement_;
  PolicyCheckbox* checkbox_ = nullptr;
  PolicyTextView* textView_ = nullptr;
  std::vector<QWidget*> linkStops_;  // one per policy link, for the keyboard
};

}  // namespace tolm
