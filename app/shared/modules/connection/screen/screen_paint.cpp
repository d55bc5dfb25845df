/*
 * Makes fonts and cached icon pixmaps, and reports widget semantics to assistive technology.
 * setSemantics stores the flags as dynamic properties on the widget; the factory recognises a
 * marked widget and gives it a NodeAccessible, which reads the same properties back. The property
 * names are therefore a contract between writer and reader. The factory has to be installed before
 * Qt first asks for a widget's interface, because Qt caches the interface it gets.
 */
#include "app/shared/modules/connection/screen/screen_paint.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "app/shared/common/assets/shared_icons.h"
#include "app/shared/common/ui/context/semantics.h"

namespace connection::screen {

QFont font(double pixelSize, int weight) {
  QFont f;
  f.setPixelSize(static_cast<int>(std::lround(pixelSize)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

QPixmap icon(const QString& fileName, double edge, std::optional<QColor> tint, qreal dpr) {
  // Entries are never dropped, so the cache grows with each new mix of name, edge, tint and scale.
  // There is no lock: call this from the GUI thread, as QPixmap requires.
  static QHash<QString, QPixmap> cache;
  // Only the part before the first dot counts: "network.png" is drawn from "network.svg".
  const QString base = fileName.section(QLatin1Char('.'), 0, 0);
  const QString key = base + QLatin1Char('|') + QString::number(edge) + QLatin1Char('|') +
                      (tint ? tint->name(QColor::HexArgb) : QString()) + QLatin1Char('|') + QString::number(dpr);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // Rounded up so a fractional scale cuts nothing off: edge 17 at 1.5 gives 26 pixels.
  const int px = static_cast<int>(std::ceil(edge * dpr));
  QPixmap pixmap(px, px);
  pixmap.fill(Qt::transparent);
  QSvgRenderer svg(common::sharedIcon(base + QStringLiteral(".svg")));
  // An icon that can't be loaded stays a transparent pixmap of the right size, and is cached like
  // the others.
  if (svg.isValid()) {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, px, px));
    if (tint) {
      // SourceIn keeps the icon's alpha and replaces its colour, which needs the transparent
      // background filled in above.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(pixmap.rect(), *tint);
    }
  }
  // Set after painting: with the ratio already in place, the painter would scale the px-sized
  // rectangle a second time.
  pixmap.setDevicePixelRatio(dpr);
  cache.insert(key, pixmap);
  return pixmap;
}

QString elided(const QString& text, const QFont& f, int width) {
  return QFontMetrics(f).elidedText(text, Qt::ElideRight, std::max(0, width));
}

namespace {

constexpr char kFlags[] = "orbelanSemantics";

class NodeAccessible : public QAccessibleWidget {
 public:
  explicit NodeAccessible(QWidget* w) : QAccessibleWidget(w) {}

  // Read on each question: a node's flags change as the screen is rebuilt.
  QAccessible::Role role() const override {
    // The order decides when several flags are set: a button that also has a selected state is
    // reported as a button.
    if (widget()->property("orbelanButton").toBool()) return QAccessible::Button;
    if (widget()->property("orbelanHeader").toBool()) return QAccessible::Heading;
    // An option of a menu: chosen or not.
    if (widget()->property("orbelanSelected").isValid()) return QAccessible::MenuItem;
    return QAccessible::Grouping;
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const QVariant enabled = widget()->property("orbelanEnabled");
    if (enabled.isValid()) s.disabled = !enabled.toBool();
    const QVariant selected = widget()->property("orbelanSelected");
    if (selected.isValid()) {
      s.selectable = true;
      s.selected = selected.toBool();
    }
    const QVariant expanded = widget()->property("orbelanExpanded");
    if (expanded.isValid()) {
      s.expandable = true;
      s.expanded = expanded.toBool();
      s.collapsed = !expanded.toBool();
    }
    return s;
  }
  int childCount() const override {
    // Has to agree with child() below, or a screen reader would ask for children that are not
    // there.
    return widget()->property("orbelanExclude").toBool() ? 0 : QAccessibleWidget::childCount();
  }
  QAccessibleInterface* child(int index) const override {
    return widget()->property("orbelanExclude").toBool() ? nullptr : QAccessibleWidget::child(index);
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (w != nullptr && w->property(kFlags).toBool()) return new NodeAccessible(w);
  return nullptr;
}

// An invalid QVariant removes the dynamic property, so the isValid() checks above can tell "not
// set" from false.
void setOptional(QWidget* w, const char* name, const std::optional<bool>& value) {
  w->setProperty(name, value ? QVariant(*value) : QVariant());
}

}  // namespace

void setSemantics(QWidget* widget, const QString& id, const SemanticsFlags& flags, const QString& label) {
  // The flags go first: naming the widget may already ask for its interface.
  widget->setProperty(kFlags, true);
  widget->setProperty("orbelanButton", flags.button);
  widget->setProperty("orbelanHeader", flags.header);
  widget->setProperty("orbelanExclude", flags.excludeChildren);
  setOptional(widget, "orbelanEnabled", flags.enabled);
  setOptional(widget, "orbelanSelected", flags.selected);
  setOptional(widget, "orbelanExpanded", flags.expanded);
  // A screen reader says the label; the identifier is for tests.
  widget->setAccessibleName(label);
  appui::setSemanticsIdentifier(widget, id);
}

void installScreenAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

}  // namespace connection::screen
