// The count line above the device list: "Connected Devices:" then connected / total,
// or "-/-" until the list has loaded. Fixed pixel sizes, whatever the text scale.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

namespace app {

struct DeviceCountTextStyle {
  int pixelSize = 14;
  QColor color;  // invalid: the default text colour
  QFont::Weight weight = QFont::Normal;
};

class CommonDeviceSummaryCountText final : public QWidget {
 public:
  CommonDeviceSummaryCountText(bool hasLoaded, int connectedCount, int totalCount, DeviceCountTextStyle textStyle = {},
                               QString labelSuffix = {}, QWidget* parent = nullptr);

  void setCounts(bool hasLoaded, int connectedCount, int totalCount);
  // What the line reads, as one text.
  QString plainText() const;
  // The number nodes ("device.summary.connected", "device.summary.total"); null before loading.
  QLabel* countNode(const QString& identifier) const;

 private:
  void build();
  QLabel* text(const QString& value);

  bool hasLoaded_;
  int connected_;
  int total_;
  DeviceCountTextStyle style_;
  QString labelSuffix_;
};

}  // namespace app
