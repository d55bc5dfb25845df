#pragma once

#include <QString>
#include <QWidget>

namespace app {

// The content of one country-menu entry: the dial code (at least 45 px, medium
// weight), 8 px, then the country name aligned right on one line, shortened with
// an ellipsis. It takes the entry's text colour and lets clicks through to it.
class CountryMenuItemRow final : public QWidget {
 public:
  static constexpr int kDialMinWidth = 45;
  static constexpr int kGap = 8;

  CountryMenuItemRow(QString dialCode, QString name, QWidget* parent = nullptr);

  const QString& dialCode() const { return dialCode_; }
  const QString& name() const { return name_; }
  // The name as drawn at the current width.
  QString shownName() const;
  // Where the name ends, from the left edge (right-aligned: the full width).
  QRect nameRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont dialFont() const;
  QFont nameFont() const;
  int dialWidth() const;

  QString dialCode_;
  QString name_;
};

}  // namespace app
