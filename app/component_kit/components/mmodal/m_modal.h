#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/component_kit/core/json.h"
#include "app/component_kit/variants/variant_config.h"

class QScrollArea;

namespace tolm {

class MIcon;
class MModalText;

// Properties of a modal card; fixed at construction.
struct MModalProps {
  VariantConfig variant;               // mmodal::getTolmVariant(...) normally
  std::string title;                   // blank = no title row
  std::optional<std::string> icon;     // icon name or path left of the title
  std::optional<std::string> iconColor;  // colour or token path; none = the icon's own colours
  bool bodyIsText = true;
  std::string bodyText;
  QWidget* bodyWidget = nullptr;       // used when !bodyIsText; the card takes it over
  QWidget* footerWidget = nullptr;     // usually the dialog's MButtonSet; the card takes it over
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> titleSemanticIdentifier;
  std::optional<std::string> bodyTextSemanticIdentifier;
  const Json* theme = nullptr;         // token tree; nullptr means tolmTheme()
};

// The card dialogs are drawn on: optional title row with icon, a scrolling body and
// an optional footer, sized between the variant's limits and never beyond the space
// it is given. The space is its parent's size (or setAvailableSize), followed when
// the parent changes or resizes; the variant's breakpoints are measured against it.
// Placing it over the screen belongs to the dialog host.
class MModal : public QWidget {
 public:
  explicit MModal(MModalProps props, QWidget* parent = nullptr);
  ~MModal() override;

  const MModalProps& props() const { return props_; }

  // The space the card may take; none in a dimension means unbounded. Without a call
  // the parent's size is used (and followed), or unbounded without a parent.
  void setAvailableSize(std::optional<double> width, std::optional<double> height);

  // Parts, for tests and automation; nullptr when absent.
  QWidget* titleRow() const { return titleRow_; }
  MModalText* titleText() const { return titleText_; }
  MIcon* titleIcon() const { return titleIcon_; }
  QWidget* body() const { return body_; }
  QScrollArea* bodyScrollArea() const { return scroll_; }
  QWidget* footer() const { return footer_; }
  QMarginsF contentPadding() const { return padding_; }

  // Lays the card out again for the current available space and window.
  void relayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const Json& themeTree() const;
  // The space offered now (the set size, else the parent's) and the window's width.
  std::optional<double> offeredWidth() const;
  std::optional<double> viewportWidth() const;
  VariantConfig resolvedVariant() const;
  void followParent();
  void build(const VariantConfig& resolved);
  // Takes the parts down so that build can run again (the caller's body and footer
  // widgets survive).
  void clearParts();
  int titleHeight(int innerWidth) const;
  int contentHeight(int innerWidth) const;

  MModalProps props_;
  std::optional<std::optional<double>> availableWidth_;
  std::optional<std::optional<double>> availableHeight_;
  QPointer<QWidget> watchedParent_;
  QPointer<QWidget> watchedWindow_;
  std::vector<std::string> builtBreakpoints_;  // active when the parts were built
  VariantConfig builtVariant_;

  QMarginsF padding_;
  QColor background_;
  QColor borderColor_;
  double borderWidth_ = 0;
  double radius_ = 8;
  double bodyGap_ = 16;
  double footerGap_ = 20;
  double bodyIndent_ = 0;

  QWidget* titleRow_ = nullptr;
  MModalText* titleText_ = nullptr;
  MIcon* titleIcon_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* footer_ = nullptr;
};

}  // namespace tolm
