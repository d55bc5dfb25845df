/*
 * Stacks the kit's spinner and optional empty space in a column without margins or gaps.
 */
#include "app/shared/common/ui/feedback/loading_widget.h"

#include <QVBoxLayout>

#include <cmath>

#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace appui {

LoadingWidget::LoadingWidget(double size, double bottomSpacing, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("common.loading.widget"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tolm::MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant("default-spinner");
  props.icon = "loading";
  props.theme = &tolm::tolmTheme();
  // The default of 24 is not passed on, which leaves the size to the kit; any other value
  // overrides it.
  if (size != kDefaultSize) {
    props.size = size;
  }
  spinner_ = new tolm::MSpinner(props, this);
  column->addWidget(spinner_, 0, Qt::AlignCenter);
  // Zero or a negative value adds nothing; fractions are rounded, so 7.5 becomes 8.
  if (bottomSpacing > 0) {
    column->addSpacing(static_cast<int>(std::lround(bottomSpacing)));
  }
}

}  // namespace appui
