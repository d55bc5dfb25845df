// The 32-high strips over the top of the connection screen: reconnecting or
// switching (with a small turning arc) and unhealthy. Neither takes pointer input.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {

class ReconnectWidget final : public screen::SemanticWidget {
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

class ConnectionUnhealthyWidget final : public screen::SemanticWidget {
 public:
  explicit ConnectionUnhealthyWidget(QWidget* parent = nullptr);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace connection
