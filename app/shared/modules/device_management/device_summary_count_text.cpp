/*
 * Shows the connected and total device counts as a row of separate labels, so each number can be
 * found by its object name. The constructor and setCounts store the values and hand over to build,
 * which empties the row and fills it again. The readers take their text from the labels in the
 * row, not from the stored numbers.
 */
#include "app/shared/modules/device_management/device_summary_count_text.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"

namespace app {

CommonDeviceSummaryCountText::CommonDeviceSummaryCountText(bool hasLoaded, int connectedCount, int totalCount,
                                                           DeviceCountTextStyle textStyle, QString labelSuffix,
                                                           QWidget* parent)
    : QWidget(parent),
      hasLoaded_(hasLoaded),
      connected_(connectedCount),
      total_(totalCount),
      style_(textStyle),
      labelSuffix_(std::move(labelSuffix)) {
  setObjectName(QStringLiteral("device.summary"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  build();
}

void CommonDeviceSummaryCountText::setCounts(bool hasLoaded, int connectedCount, int totalCount) {
  // Equal values leave the labels alone. A real change deletes them, so a pointer from countNode
  // must not be kept across this call.
  if (hasLoaded == hasLoaded_ && connectedCount == connected_ && totalCount == total_) return;
  hasLoaded_ = hasLoaded;
  connected_ = connectedCount;
  total_ = totalCount;
  build();
}

QLabel* CommonDeviceSummaryCountText::text(const QString& value) {
  auto* label = new QLabel(this);
  // Plain text keeps Qt from reading markup in a translated label.
  label->setTextFormat(Qt::PlainText);
  label->setText(value);
  QFont font = label->font();
  font.setPixelSize(style_.pixelSize);
  font.setWeight(style_.weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText,
                   style_.color.isValid() ? style_.color : tolm::TolmTheme::colorFg.defaultValue());
  label->setPalette(palette);
  return label;
}

void CommonDeviceSummaryCountText::build() {
  // The unchecked cast relies on the constructor, which installs the QHBoxLayout before its first
  // call of build.
  auto* row = static_cast<QHBoxLayout*>(layout());
  // takeAt hands over the layout item but does not delete its widget, so both are deleted. For
  // spacing and stretch the widget is null, and deleting null does nothing.
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QString label = appui::translate(QStringLiteral("activeDevices"));
  if (!hasLoaded_) {
    row->addWidget(text(label));
    row->addSpacing(4);
    row->addWidget(text(QStringLiteral("-/-")));
    row->addStretch(1);
    return;
  }
  // The suffix is added only once the list has loaded; the "-/-" line goes without it.
  row->addWidget(text(label + labelSuffix_));
  row->addSpacing(4);
  QLabel* connected = text(QString::number(connected_));
  connected->setObjectName(QStringLiteral("device.summary.connected"));
  connected->setAccessibleName(connected->text());
  row->addWidget(connected);
  row->addWidget(text(QStringLiteral(" / ")));
  QLabel* total = text(QString::number(total_));
  total->setObjectName(QStringLiteral("device.summary.total"));
  total->setAccessibleName(total->text());
  row->addWidget(total);
  row->addStretch(1);
}

QString CommonDeviceSummaryCountText::plainText() const {
  QString all;
  // Spacing has no widget and adds nothing: with 2 of 5 connected the text is the label directly
  // followed by "2 / 5".
  for (int i = 0; i < layout()->count(); ++i)
    if (auto* label = qobject_cast<QLabel*>(layout()->itemAt(i)->widget())) all += label->text();
  return all;
}

QLabel* CommonDeviceSummaryCountText::countNode(const QString& identifier) const {
  return findChild<QLabel*>(identifier, Qt::FindDirectChildrenOnly);
}

}  // namespace app
