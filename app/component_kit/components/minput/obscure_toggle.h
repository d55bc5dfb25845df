#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "app/component_kit/core/json.h"

namespace tolm {

// The input's show/hide toggle: the "eyesClose" icon while the text is obscured and
// "eyes" while it shows, in a tap area with the click cursor (none while disabled).
class ObscureToggle : public QWidget {
 public:
  explicit ObscureToggle(QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  void setLook(bool obscured, double edge, const QColor& color, bool disabled, const Json& theme);

  // "eyesClose" or "eyes".
  const char* iconName() const { return obscured_ ? "eyesClose" : "eyes"; }
  // The tint handed to the icon: "#" and six lower-case hex digits, alpha dropped.
  QString fillText() const;
  QWidget* icon() const { return icon_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuildIcon(const Json& theme);

  std::function<void()> onTap_;
  bool obscured_ = false;
  bool disabled_ = false;
  double edge_ = 20;
  QColor color_;
  QWidget* icon_ = nullptr;
};

}  // namespace tolm
