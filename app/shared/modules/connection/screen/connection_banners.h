// The 32-high strips over the top of the connection screen: reconnecting or
// switching (with a small turning arc) and unhealthy. Neither takes pointer input.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/shared/modules/connection/screen/screen_paint.h"

namespace kit {
class ClockAnimation;
}

namespace connection {

// The strip's colour (the error-toast colour at half opacity). A change of it, when
// the theme's colours change, runs over 200 ms.
class BannerStrip : public screen::SemanticWidget {
 public:
  explicit BannerStrip(QWidget* parent = nullptr);
  static QColor themeColor();
  void setStripColor(const QColor& color);
  QColor shownColor() const;
  const kit::ClockAnimation& colorAnimation() const { return *color_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  kit::ClockAnimation* color_ = nullptr;
};

class ReconnectWidget final : public BannerStrip {
 public:
  explicit ReconnectWidget(std::optional<QString> message, QWidget* parent = nullptr);
  // The message, or the translation of "reconnecting".
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> message_;
  QWidget* spinner_ = nullptr;
};

class ConnectionUnhealthyWidget final : public BannerStrip {
 public:
  explicit ConnectionUnhealthyWidget(QWidget* parent = nullptr);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace connection
