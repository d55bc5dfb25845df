// Drawing helpers of the connection screen: fonts by pixel size and weight, the
// shared icons as tinted pixmaps, and the accessibility states of its nodes.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

namespace connection::screen {

// The base of the screen's widgets that carry semantics: a class of its own, so the
// screen's accessibility factory answers for it before the generic widget one.
class SemanticWidget : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
};

QFont font(double pixelSize, int weight = 400);
// A shared icon by the file name the screen knows ("network.png"), at `edge`
// logical pixels, tinted when a colour is given; cached.
QPixmap icon(const QString& fileName, double edge, std::optional<QColor> tint = std::nullopt, qreal dpr = 2.0);
// `text` elided to `width` in `f`.
QString elided(const QString& text, const QFont& f, int width);

// Accessibility state of a node of the screen, kept as properties of its widget and
// reported through QAccessible (install once per process).
struct SemanticsFlags {
  bool container = true;
  bool button = false;
  bool header = false;
  std::optional<bool> enabled;
  std::optional<bool> selected;
  std::optional<bool> expanded;
  bool excludeChildren = false;
};
void setSemantics(QWidget* widget, const QString& id, const SemanticsFlags& flags, const QString& label = {});
void installScreenAccessibility();

}  // namespace connection::screen
