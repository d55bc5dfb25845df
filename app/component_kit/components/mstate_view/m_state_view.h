#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/component_kit/components/mstate_view/mstate_view_style.h"
#include "app/component_kit/components/mstate_view/mstate_view_variants.h"

namespace tolm {

struct MStateViewProps {
  VariantConfig variant = mstate_view::getTolmVariant("default-state-view");
  std::string status = "empty";  // parsed on build
  std::string emptyDescription;
  std::string emptySecondaryDescription;
  std::string emptyImage;
  std::string errorDescription;
  std::string errorSecondaryDescription;
  std::string errorImage;
  std::string errorActionText;
  std::string errorActionSemanticIdentifier;
  std::string loadingDescription;
  std::string loadingSecondaryDescription;
  std::string loadingIcon;
  QWidget* loadingIndicator = nullptr;  // replaces the default spinner; the view becomes its parent
  std::optional<VariantConfig> loadingSpinnerVariant;
  std::optional<bool> center;
  std::optional<double> bottomPadding;
  const Json* theme = nullptr;  // none: tolmTheme()
  std::function<void()> onErrorAction;
};

// The placeholder of a list or page with nothing to show: "empty" (picture and
// texts), "loading" (spinner and texts) or "error" (picture, texts, action line).
class MStateView : public QWidget {
 public:
  explicit MStateView(MStateViewProps props, QWidget* parent = nullptr);

  const MStateViewProps& props() const { return props_; }

  const std::string& status() const { return status_; }
  const MStateViewStyle& viewStyle() const { return style_; }
  // The column that holds the content; the view places it by the width rule and
  // `center`.
  QWidget* content() const { return content_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildLoading(const Json& theme);
  void buildPictureState(bool error);
  QWidget* errorActionWidget();
  int contentWidthFor(int available) const;
  int contentHeightFor(int contentWidth) const;
  void placeContent();

  MStateViewProps props_;
  MStateViewStyle style_;
  std::string status_;
  StateViewWidthRule widthRule_;
  QWidget* content_ = nullptr;
};

}  // namespace tolm
