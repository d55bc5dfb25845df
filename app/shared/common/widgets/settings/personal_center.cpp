/*
 * Builds a column of rows once, in the constructor: each map goes to the caller's builder or,
 * without one, through settingsItemPropsFromMap into a SettingsItem.
 */
#include "app/shared/common/widgets/settings/personal_center.h"

#include <QVBoxLayout>

#include "app/shared/common/widgets/settings/settings_item.h"

namespace app {

PersonalCenter::PersonalCenter(const QList<QVariantMap>& rows, RowBuilder builder, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (int index = 0; index < rows.size(); ++index) {
    QWidget* view = nullptr;
    if (builder) {
      view = builder(this, rows[index], index);
    } else {
      SettingsRowFromMap parsed = settingsItemPropsFromMap(rows[index]);
      if (!parsed.props) {
        // A caller's mistake: the row is left out and the reason kept.
        qCritical("PersonalCenter row %d: %s", index, qPrintable(parsed.error));
        errors_ << parsed.error;
        continue;
      }
      view = new SettingsItem(std::move(*parsed.props));
    }
    // A builder may return null to leave its row out, which is not recorded in errors_. After any
    // skipped row, positions in views_ no longer match those in rows.
    if (view == nullptr) continue;
    // Adding the view to the layout also makes this widget the parent of a SettingsItem created
    // without one.
    column->addWidget(view, 0);
    views_.push_back(view);
  }
  column->addStretch(1);
}

}  // namespace app
