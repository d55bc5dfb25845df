/*
 * Puts an icon in the system tray with a menu built from rows of data, and reports clicks to a
 * listener. New rows are first compared by shape with the current ones: the same shape updates
 * widgets and actions in place, a different one rebuilds the menu. Entries are kept by row key in
 * one map shared with the submenus, so keys must be unique across all levels, separators aside. A
 * click goes from its widget or action through report() and onRow to the listener, carrying the
 * latest row stored under that key.
 */
#include "app/yarv/tray/qt_tray_facility.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/core/accessibility.h"

namespace yarv {

namespace {

// Packs several fields into one label: name, value and tone for a drawn row, traffic and latency
// for the metrics.
constexpr QChar kSep(0x1F);
constexpr int kRowHeight = 32;
constexpr int kMenuWidth = 260;
constexpr int kMaxLabelWidth = 300;
constexpr int kFontPixels = 13;

// The limit is in pixels, measured at the font size the menu itself uses, so the cut matches what
// is drawn.
QString shortened(const QString& text) {
  QFont f = QApplication::font();
  f.setPixelSize(kFontPixels);
  return QFontMetrics(f).elidedText(text, Qt::ElideRight, kMaxLabelWidth);
}

// An empty or unknown tone falls through to the auxiliary colour.
QColor toneColor(const QString& tone) {
  const tolm::TolmTheme theme;
  if (tone == QLatin1String("normal")) return theme.colorFg.success();
  if (tone == QLatin1String("warn")) return theme.colorFg.warning();
  if (tone == QLatin1String("danger") || tone == QLatin1String("error")) return theme.colorFg.danger();
  if (tone == QLatin1String("muted")) return theme.colorFg.disabled();
  return theme.colorFg.auxiliary();
}

// A row widget whose content follows its row without being rebuilt, so an open
// menu (and its open submenu) stays where it is while its values change.
class RowWidget : public QWidget {
 public:
  using QWidget::QWidget;
  // Runs at construction and again on every in-place update, so an override must also reset
  // whatever an earlier row had switched on.
  virtual void setRow(const TrayRow& row) = 0;
};

// A row the menu draws itself: a check column, the name (elided), a value on the
// right in its tone, and an optional icon. It keeps the menu open when clicked
// unless asked to close it; Enter and Space act as a click.
class TrayRowWidget final : public RowWidget {
 public:
  TrayRowWidget(const TrayRow& row, bool header, QWidget* parent) : RowWidget(parent), header_(header) {
    // An item of the menu, ticked when it is the chosen one, named by what it shows.
    tolm::setAccessibleKind(this, header ? tolm::AccessibleKind::text : tolm::AccessibleKind::menuItem);
    setMinimumSize(kMenuWidth, header ? 28 : kRowHeight);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setRow(row);
  }
  void setRow(const TrayRow& row) override {
    row_ = row;
    // Set on each update, because a row can become disabled or usable while the menu is open.
    setFocusPolicy(header_ || row.disabled ? Qt::NoFocus : Qt::StrongFocus);
    // With "/" standing for the separator, "Office/24 ms/normal" gives the name "Office", the
    // value "24 ms" and the tone "normal". A label without separators leaves value and tone empty,
    // since value() returns an empty string past the end.
    const QStringList parts = row.label.split(kSep);
    // A nameless network or node still shows a row a user can point at.
    name_ = parts.value(0).trimmed().isEmpty() ? QStringLiteral("--") : parts.value(0);
    value_ = parts.value(1);
    tone_ = parts.value(2);
    icon_ = row.icon.isEmpty() ? QIcon() : trayIconFor(row.icon);
    setAccessibleName(value_.isEmpty() ? name_ : name_ + QStringLiteral(", ") + value_);
    tolm::setAccessibleChecked(this, row.checked);
    update();
  }
  const TrayRow& row() const { return row_; }
  // Assigned after construction; until then activate() does nothing.
  std::function<void()> onClick;

 protected:
  void paintEvent(QPaintEvent*) override {
    const tolm::TolmTheme theme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus and the mouse share one highlight, which headers and disabled rows never get.
    const bool hot = !header_ && !row_.disabled && (underMouse() || hasFocus());
    if (hot) p.fillRect(rect().adjusted(4, 1, -4, -1), theme.colorBg.secondary());
    int x = 12;
    if (header_) {
      // Only headers paint the icon: 16 px wide plus a 6 px gap moves the text by 22.
      if (!icon_.isNull()) {
        icon_.paint(&p, QRect(x, (height() - 16) / 2, 16, 16));
        x += 22;
      }
      QFont f = font();
      f.setPixelSize(12);
      p.setFont(f);
      p.setPen(theme.colorFg.auxiliary());
      p.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(f).elidedText(name_, Qt::ElideRight, width() - x - 12));
      return;
    }
    if (row_.checked) {
      QPen pen(row_.disabled ? theme.colorFg.disabled() : theme.colorFg.brand(), 1.8);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      p.setPen(pen);
      // In a 32 px row cy is 16, so the tick runs from (12, 16) down to (15.5, 19.5) and up to
      // (22, 12.5).
      const double cy = height() / 2.0;
      p.drawPolyline(QPolygonF({QPointF(x, cy), QPointF(x + 3.5, cy + 3.5), QPointF(x + 10, cy - 3.5)}));
    }
    // Added with or without a tick, so all names start at x = 34 and line up.
    x += 22;
    QFont f = font();
    f.setPixelSize(kFontPixels);
    p.setFont(f);
    const QFontMetrics fm(f);
    // The name gets what the value leaves. In a 260 px row a 40 px value takes 52 with its gap,
    // the right edge is 246, and the name is elided to 246 - 52 - 34 = 160 px.
    const int valueWidth = value_.isEmpty() ? 0 : fm.horizontalAdvance(value_) + 12;
    const int right = width() - 14;
    if (!value_.isEmpty()) {
      p.setPen(row_.disabled ? theme.colorFg.disabled() : toneColor(tone_));
      p.drawText(QRect(right - valueWidth, 0, valueWidth, height()), Qt::AlignVCenter | Qt::AlignRight, value_);
    }
    p.setPen(row_.disabled ? theme.colorFg.disabled() : theme.colorFg.defaultValue());
    const int nameWidth = right - valueWidth - x;
    p.drawText(QRect(x, 0, nameWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(name_, Qt::ElideRight, nameWidth));
  }
  // Acts on release and only inside the row, so dragging off the row before letting go cancels the
  // click.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      activate();
      return;
    }
    event->ignore();  // arrows and Escape go to the menu
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  // The one gate for mouse and keyboard alike, so a header or a disabled row does nothing by
  // either way.
  void activate() {
    if (header_ || row_.disabled || !onClick) return;
    onClick();
  }

  TrayRow row_;
  bool header_;
  QString name_;
  QString value_;
  QString tone_;
  QIcon icon_;
};

// The status header: the state in its tone (elided) and the connect switch.
class StatusHeaderWidget final : public RowWidget {
 public:
  StatusHeaderWidget(const TrayRow& row, QWidget* parent) : RowWidget(parent) {
    // The connect switch takes no focus; the row works it and speaks for it.
    tolm::setAccessibleKind(this, tolm::AccessibleKind::toggle);
    setMinimumSize(kMenuWidth, 44);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->addStretch(1);
    // Built with its change callback so the value stays the row's (not its own).
    switch_ = new tolm::MSwitch(switchProps(row), this);
    switch_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(switch_, 0, Qt::AlignVCenter);
    setRow(row);
  }
  // The row's toolTip carries the switch's state as fields split by colons: 1 is visible, 2 is on,
  // 3 is enabled and 4 is "error" for the danger colour; field 0 is not read.
  // "x:true:true:false:error" shows a switch that is on but disabled, beside a title in the danger
  // colour. A missing field counts as false.
  void setRow(const TrayRow& row) override {
    title_ = row.label;
    const QStringList tip = row.toolTip.split(QLatin1Char(':'));
    const bool visible = tip.value(1) == QLatin1String("true");
    const bool enabled = tip.value(3) == QLatin1String("true");
    error_ = tip.value(4) == QLatin1String("error");
    switch_->setProps(switchProps(row));
    switch_->setVisible(visible);
    setAccessibleName(title_);
    tolm::setAccessibleChecked(this, tip.value(2) == QLatin1String("true"));
    // A hidden or disabled switch also takes the header out of the focus order; the menu reads the
    // same flag to enable the header's action.
    usable_ = visible && enabled;
    setFocusPolicy(usable_ ? Qt::StrongFocus : Qt::NoFocus);
    update();
  }
  // Carries no new value: it only says that a flip was asked for, and the state shown changes when
  // the next row arrives.
  std::function<void()> onSwitch;
  bool switchUsable() const { return usable_; }

  // The constructor calls this before `switch_` exists, so it may read only the row.
  tolm::MSwitchProps switchProps(const TrayRow& row) {
    const QStringList tip = row.toolTip.split(QLatin1Char(':'));
    tolm::MSwitchProps props;
    props.isOpen = tip.value(2) == QLatin1String("true");
    props.status = tip.value(3) == QLatin1String("true") ? QStringLiteral("normal") : QStringLiteral("disabled");
    props.semanticIdentifier = QStringLiteral("tray.switch");
    props.label = row.label;
    props.onChanged = [this](bool) {
      if (onSwitch) onSwitch();
    };
    return props;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(error_ ? tolm::TolmTheme::colorFg.danger() : tolm::TolmTheme::colorFg.defaultValue());
    // The title ends 10 px before the switch, or 14 px from the edge when there is none: a 260 px
    // header then leaves 246 - 14 = 232 px. The max() below keeps the width from going negative.
    const int right = switch_->isVisible() ? switch_->geometry().left() - 10 : width() - 14;
    const QRect area(14, 0, std::max(0, right - 14), height());
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(title_, Qt::ElideRight, area.width()));
    // The focus is on the row, but the ring is drawn around the switch. A 3 px pen centred 2 px
    // outside it covers 0.5 to 3.5 px beyond its edge, where the switch does not paint over it.
    if (hasFocus()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(tolm::kFocusRingColor, 3));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(switch_->geometry()).adjusted(-2, -2, 2, 2), 14, 14);
    }
  }
  // Enter and Space flip the switch, as a click on it does.
  void keyPressEvent(QKeyEvent* event) override {
    if (usable_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
      if (onSwitch) onSwitch();
      return;
    }
    event->ignore();
  }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  QString title_;
  bool error_ = false;
  bool usable_ = false;
  tolm::MSwitch* switch_;
};

// The traffic and the latency under the header.
class MetricsWidget final : public RowWidget {
 public:
  MetricsWidget(const TrayRow& row, QWidget* parent) : RowWidget(parent) {
    setMinimumSize(kMenuWidth, 24);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 6);
    traffic_ = new QLabel(this);
    latency_ = new QLabel(this);
    for (QLabel* label : {traffic_, latency_}) {
      QFont f = label->font();
      f.setPixelSize(12);
      label->setFont(f);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.auxiliary());
      label->setPalette(pal);
    }
    // The traffic takes the spare width, which pushes the latency to the right edge.
    layout->addWidget(traffic_, 1);
    layout->addWidget(latency_, 0);
    setRow(row);
  }
  void setRow(const TrayRow& row) override {
    const QStringList parts = row.label.split(kSep);
    traffic_->setText(parts.value(0));
    latency_->setText(parts.value(1));
  }

 private:
  QLabel* traffic_;
  QLabel* latency_;
};

// Keys and types, depth first: equal signatures can be updated in place.
void addSignature(const std::vector<TrayRow>& rows, QString& out) {
  // A submenu "nodes" holding one checkbox "n1" gives "nodes|valueSubmenu[n1|checkbox;]". Labels,
  // ticks and disabled states are left out, so changing them never forces a rebuild, while adding,
  // removing or reordering rows does.
  for (const auto& row : rows) {
    out += row.key + QLatin1Char('|') + row.type + QLatin1Char(row.submenu.empty() ? ';' : '[');
    if (!row.submenu.empty()) {
      addSignature(row.submenu, out);
      out += QLatin1Char(']');
    }
  }
}

}  // namespace

// Keeps only the base name and looks for an SVG in the resources: "icons/yarv_logo_on.png" becomes
// ":/assets/icons/tray_logo_on.svg", the prefix "yarv_logo_" being 10 characters long. The result
// is empty when no such resource exists.
QString trayArtworkFor(const QString& assetPath) {
  const QFileInfo info(assetPath);
  QString base = info.completeBaseName();
  if (base.startsWith(QLatin1String("yarv_logo_"))) base = QStringLiteral("tray_logo_") + base.mid(10);
  const QString resource = QStringLiteral(":/assets/icons/") + base + QStringLiteral(".svg");
  return QFile::exists(resource) ? resource : QString();
}

bool trayArtworkExists(const QString& assetPath) { return !trayArtworkFor(assetPath).isEmpty(); }

// Gives a null icon, not one with a broken path, when there is no artwork; the row headers test
// for that before they make room for it.
QIcon trayIconFor(const QString& assetPath) {
  const QString file = trayArtworkFor(assetPath);
  return file.isEmpty() ? QIcon() : QIcon(file);
}

// Judged by contrast: a window colour darker than its text means dark, and equal lightness counts
// as light.
bool paletteIsDark() {
  const QPalette pal = QGuiApplication::palette();
  return pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
}

TrayMenuView::TrayMenuView(QWidget* parent) : QMenu(parent) {
  setObjectName(QStringLiteral("tray.menu"));
  setMinimumWidth(kMenuWidth);
  // Qt would otherwise hide leading, trailing and repeated separators; here each separator row
  // stays visible.
  setSeparatorsCollapsible(false);
  QFont f = font();
  f.setPixelSize(kFontPixels);
  setFont(f);
}

void TrayMenuView::setRows(const std::vector<TrayRow>& rows) {
  QString signature;
  addSignature(rows, signature);
  // The second test sends a menu without entries to the rebuild, as an empty list of rows has an
  // empty signature too.
  if (signature == signature_ && !entries_.empty()) {
    updateRows(rows);
    return;
  }
  signature_ = signature;
  // The entries hold plain pointers to the widgets and actions removed below, so they go first.
  entries_.clear();
  // The rows changed shape: rebuild. Submenus are children of the menu, which
  // clear() leaves alive.
  for (QMenu* sub : findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    sub->hide();
    // Deleted from the event loop, since a call coming from the submenu may still be on the stack.
    // Deeper submenus go with their parent, which is why only direct children are looked up.
    sub->deleteLater();
  }
  clear();
  fill(this, rows);
  // An open popup does not follow its new contents by itself, so it is resized here.
  if (isVisible()) adjustSize();
}

void TrayMenuView::updateRows(const std::vector<TrayRow>& rows) {
  for (const auto& row : rows) {
    auto it = entries_.find(row.key);
    // Separators have no entry and are passed over.
    if (it == entries_.end()) continue;
    Entry& entry = it->second;
    // Stored for every kind of row, so that a later click reports the current values and not those
    // the menu was built with.
    entry.row = row;
    if (auto* widget = dynamic_cast<RowWidget*>(entry.widget)) {
      widget->setRow(row);
      // The switch header is enabled by its switch, not by the row's `disabled`. The metrics share
      // the type "statusHeader" and match neither branch, so they keep the disabled state fill()
      // gave them.
      if (auto* header = dynamic_cast<StatusHeaderWidget*>(widget)) {
        entry.action->setEnabled(header->switchUsable());
      } else if (row.type != QLatin1String("statusHeader")) {
        entry.action->setEnabled(!row.disabled);
      }
    } else if (entry.submenu != nullptr) {
      // This branch has to come before the one for plain actions, because a submenu's entry has
      // its action set as well.
      entry.submenu->setTitle(shortened(row.label));
      entry.submenu->setEnabled(!row.disabled);
      updateRows(row.submenu);
    } else if (entry.action != nullptr) {
      entry.action->setText(shortened(row.label));
      entry.action->setEnabled(!row.disabled);
      // setChecked() emits toggled, not triggered, so an update from the data is not reported as a
      // click.
      if (entry.action->isCheckable()) entry.action->setChecked(row.checked);
    }
  }
}

// Looks the row up by key at the time of the click, so the handlers need not hold a copy that goes
// stale; a key no longer in the menu reports nothing.
void TrayMenuView::report(const QString& key, bool ownHandler) {
  auto it = entries_.find(key);
  if (it != entries_.end() && onRow) onRow(it->second.row, ownHandler);
}

// Appends the rows to `menu`, calling itself for submenus, while the entries and the click
// handlers stay with the top-level view at every depth.
void TrayMenuView::fill(QMenu* menu, const std::vector<TrayRow>& rows) {
  for (const auto& row : rows) {
    Entry entry;
    entry.row = row;
    const QString key = row.key;
    if (row.type == QLatin1String("separator")) {
      menu->addSeparator();
      continue;
    }
    if (row.type == QLatin1String("statusHeader")) {
      auto* action = new QWidgetAction(menu);
      // One type covers two widgets: the key "system_proxy" gets the title with the switch, any
      // other key the metrics.
      if (row.key == QLatin1String("system_proxy")) {
        auto* header = new StatusHeaderWidget(row, menu);
        header->onSwitch = [this, key] { report(key, false); };
        action->setDefaultWidget(header);
        // The menu's item for the row says what the row says.
        action->setText(header->accessibleName());
        // The keyboard stops on the header only when its switch can act.
        action->setEnabled(header->switchUsable());
        entry.widget = header;
      } else {
        auto* metrics = new MetricsWidget(row, menu);
        action->setDefaultWidget(metrics);
        // The action's text is the label with its separators turned into single spaces.
        action->setText(QString(row.label).replace(kSep, QLatin1Char(' ')).simplified());
        action->setEnabled(false);
        entry.widget = metrics;
      }
      menu->addAction(action);
      entry.action = action;
    } else if (row.type == QLatin1String("spaceHeader") || row.type == QLatin1String("persistentCheckbox")) {
      const bool header = row.type == QLatin1String("spaceHeader");
      auto* action = new QWidgetAction(menu);
      auto* widget = new TrayRowWidget(row, header, menu);
      widget->onClick = [this, key, widget] {
        // Read before report(), whose listener may set new rows and so change this row's toolTip.
        // Without that toolTip the menu stays open after the click.
        const bool closes = widget->row().toolTip == QLatin1String("trayCloseMenuOnClick");
        report(key, true);
        if (closes) close();
      };
      action->setDefaultWidget(widget);
      action->setText(widget->accessibleName());
      // Headers and disabled rows are passed over by the arrow keys.
      action->setEnabled(!row.disabled);
      menu->addAction(action);
      entry.action = action;
      entry.widget = widget;
    } else if (row.type == QLatin1String("valueSubmenu")) {
      QMenu* sub = menu->addMenu(shortened(row.label));
      sub->setMinimumWidth(kMenuWidth);
      sub->setFont(menu->font());
      sub->setEnabled(!row.disabled);
      entry.submenu = sub;
      entry.action = sub->menuAction();
      fill(sub, row.submenu);
    } else {
      // Any type not matched above, unknown ones included, becomes a plain action; only "checkbox"
      // can be ticked.
      QAction* action = menu->addAction(shortened(row.label));
      action->setEnabled(!row.disabled);
      const bool checkbox = row.type == QLatin1String("checkbox");
      if (checkbox) {
        action->setCheckable(true);
        action->setChecked(row.checked);
      }
      // Qt flips a checkable action before it emits triggered, but the reported row still holds
      // `checked` as last set through setRows(). A listener that wants the new state has to invert
      // it.
      connect(action, &QAction::triggered, this, [this, key, checkbox] { report(key, checkbox); });
      entry.action = action;
    }
    entries_[key] = entry;
  }
}

QtTrayFacility::QtTrayFacility(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<TrayMenuView>()) {
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only these two reasons are passed on; a double click or a middle click reaches no callback
    // of its own.
    if (reason == QSystemTrayIcon::Trigger && listener_.onLeftMouseDown) listener_.onLeftMouseDown();
    if (reason == QSystemTrayIcon::Context && listener_.onRightMouseDown) listener_.onRightMouseDown();
  });
  // Qt reports aboutToHide before the clicked row's action runs.
  connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
    // For a plain row the listener therefore hears onMenuClosed before onRowClicked. A drawn row
    // works the other way round: it reports first and closes the menu afterwards, if at all.
    if (listener_.onMenuClosed) listener_.onMenuClosed();
  });
  menu_->onRow = [this](const TrayRow& row, bool ownHandler) {
    // A row with its own handler brings two calls, onCheckboxRowClicked first and then
    // onRowClicked, so a listener that sets both must not act twice.
    if (ownHandler && listener_.onCheckboxRowClicked) listener_.onCheckboxRowClicked(row);
    if (listener_.onRowClicked) listener_.onRowClicked(row);
  };
}

QtTrayFacility::~QtTrayFacility() = default;

void QtTrayFacility::setIcon(const QString& assetPath) {
  icon_->setIcon(trayIconFor(assetPath));
  // Shown with its first picture: an icon without one is refused.
  if (!icon_->isVisible()) icon_->show();
}

void QtTrayFacility::setToolTip(const QString& text) { icon_->setToolTip(text); }

void QtTrayFacility::setMenu(std::vector<TrayRow> rows) { menu_->setRows(rows); }

kit::Task<void> QtTrayFacility::popUpMenu() {
  const QRect at = icon_->geometry();
  // Some desktops give no geometry for the icon; the menu then opens at the mouse pointer.
  QPoint pos = at.isValid() ? at.bottomLeft() : QCursor::pos();
  // Keep the menu on the screen of the icon: above it when the tray sits at the bottom.
  if (QScreen* screen = QGuiApplication::screenAt(pos)) {
    const QSize size = menu_->sizeHint();
    const QRect area = screen->availableGeometry();
    // With an area ending at y = 1039 and an icon from 1040 to 1079, a 300 px menu would reach
    // 1379, so it moves up to 1040 - 300 = 740. Without the icon's geometry there is no edge to
    // flip to, and y is kept.
    if (pos.y() + size.height() > area.bottom() && at.isValid()) pos.setY(at.top() - size.height());
    pos.setX(std::min(pos.x(), area.right() - size.width()));
    // Applied last, so a menu too tall for the space above the icon starts at the top of the area
    // with its first rows in view.
    pos.setY(std::max(pos.y(), area.top()));
  }
  // popup() returns at once, so the task completes when the menu is shown, not when it closes; the
  // closing is told through onMenuClosed.
  menu_->popup(pos);
  co_return;
}

// Replaces all callbacks together. The handlers read `listener_` when an event arrives, so it can
// be set or changed after construction, and callbacks left empty are skipped.
void QtTrayFacility::setListener(TrayListener listener) { listener_ = std::move(listener); }

}  // namespace yarv
