/*
 * Shows the logo in the centre and a corner row with warning icon, address and arrow. refresh() is
 * the one place that brings the row up to date: it runs at the end of construction, on a change of
 * address or TLS flag, and on a resize, and it derives everything from the current values. Clicks
 * and keys on the row's parts are caught by this widget's event filter, which passes them to
 * onWarningTap() or onEntryTap().
 */
#include "app/shared/common/widgets/login_header/login_top_logo.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/login_header/security_warning_dialog.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

LoginTopLogo::LoginTopLogo(Props props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setMinimumHeight(100);
  logo_ = new CommonImageAsset(QStringLiteral("yarv_logo_blue.png"), 100, 100, this);
  logo_->setObjectName(QStringLiteral("login.logo"));

  corner_ = new QWidget(this);
  auto* row = new QHBoxLayout(corner_);
  // Makes corner_ follow its layout's size hint, so refresh() can right-align it by its width once
  // the layout is activated.
  row->setSizeConstraint(QLayout::SetFixedSize);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  icon_ = new CommonIconAsset(QStringLiteral("yarv_address_no_safe.png"), 12, 12, std::nullopt, corner_);
  icon_->setCursor(Qt::PointingHandCursor);
  icon_->setObjectName(QStringLiteral("login.manager.warning"));
  tolm::setAccessibleKind(icon_, tolm::AccessibleKind::button);
  icon_->setAccessibleName(i18n::tr(QStringLiteral("securityWarning")));
  icon_->setFocusPolicy(Qt::StrongFocus);
  icon_->installEventFilter(this);
  new tolm::FocusRing(icon_, icon_, 2);
  // A widget rather than layout spacing, so the 8 pixels beside the small icon can take clicks for
  // it and disappear with it.
  gap_ = new QWidget(corner_);
  gap_->setFixedSize(8, 12);
  gap_->setCursor(Qt::PointingHandCursor);
  gap_->installEventFilter(this);
  row->addWidget(icon_);
  row->addWidget(gap_);
  entry_ = new QWidget(corner_);
  entry_->setObjectName(QStringLiteral("login.manager.switch"));
  // Opens the manager's address page: a link named by the address it shows.
  tolm::setAccessibleKind(entry_, tolm::AccessibleKind::link);
  entry_->setCursor(Qt::PointingHandCursor);
  entry_->setFocusPolicy(Qt::StrongFocus);
  entry_->installEventFilter(this);
  new tolm::FocusRing(entry_, entry_, 2);
  auto* entryRow = new QHBoxLayout(entry_);
  entryRow->setContentsMargins(0, 0, 0, 0);
  entryRow->setSpacing(2);
  text_ = new QLabel(entry_);
  QFont font = text_->font();
  font.setPixelSize(static_cast<int>(tolm::TolmFontSize{}.caption()));
  font.setWeight(QFont::Normal);
  text_->setFont(font);
  entryRow->addWidget(text_);
  arrow_ = new CommonIconAsset(QStringLiteral("manager_arrow_right.png"), 12, 12, std::nullopt, entry_);
  entryRow->addWidget(arrow_);
  row->addWidget(entry_);

  // Subscribed after the child widgets are made, since refresh() uses them all. Either observable
  // may be null.
  if (props_.managerAddress) {
    subscriptions_.push_back(props_.managerAddress->listen([this](const QString&) { refresh(); }));
  }
  if (props_.useTls) {
    subscriptions_.push_back(props_.useTls->listen([this](const bool&) { refresh(); }));
  }
  refresh();
}

// A missing TLS flag counts as not encrypted, while a missing or empty address gives no warning,
// as there is nothing to connect to yet.
bool LoginTopLogo::showsWarning() const {
  const bool tls = props_.useTls && props_.useTls->value();
  const bool empty = !props_.managerAddress || props_.managerAddress->value().isEmpty();
  return !tls && !empty;
}

QString LoginTopLogo::addressText() const {
  const QString address = props_.managerAddress ? props_.managerAddress->value() : QString();
  if (address.isEmpty()) return i18n::tr(QStringLiteral("configYarvAddress"));
  // Drops the port: "example.com:8443" is shown as "example.com".
  return address.section(u':', 0, 0);
}

QColor LoginTopLogo::addressColor() const {
  return showsWarning() ? tolm::TolmColorFg{}.danger() : tolm::TolmColorFg{}.auxiliary();
}

QWidget* LoginTopLogo::warningIcon() const { return icon_; }

void LoginTopLogo::refresh() {
  const bool warn = showsWarning();
  icon_->setVisible(warn);
  gap_->setVisible(warn);
  // A long host is shortened so the warning icon and the arrow stay in view.
  const int room = std::max(0, width() - (warn ? 20 : 0) - 2 - 12 - 1);
  const QString full = addressText();
  const QString shown = text_->fontMetrics().elidedText(full, Qt::ElideMiddle, room);
  text_->setText(shown);
  text_->setFixedWidth(text_->fontMetrics().horizontalAdvance(shown) + 1);
  // The tool tip is set just when the text was shortened and cleared otherwise, so an old address
  // does not linger. The accessible name has the full text in both cases.
  entry_->setToolTip(shown != full ? full : QString());
  entry_->setAccessibleName(full);
  const QColor color = addressColor();
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, color);
  text_->setPalette(palette);
  arrow_->setTint(color);
  // Inner layout first: the corner sizes itself from the entry's new hint.
  entry_->layout()->invalidate();
  entry_->layout()->activate();
  corner_->layout()->invalidate();
  corner_->layout()->activate();
  // Right-aligned, but never past the left edge when the row is wider than the widget.
  corner_->move(std::max(0, width() - corner_->width()), 5);
}

// The room for the address depends on the width, so the row is fitted again after the logo is
// centred.
void LoginTopLogo::resizeEvent(QResizeEvent*) {
  logo_->move((width() - logo_->width()) / 2, (height() - logo_->height()) / 2);
  refresh();
}

void LoginTopLogo::onWarningTap() {
  if (showsWarning()) {
    auto dialog = showSecurityWarningDialog(this);
  }
}

void LoginTopLogo::onEntryTap() {
  // A text field lets go of the keyboard; a keyboard user on the entry keeps their place,
  // so a dialog the tap opens gives the focus back to it.
  if (QWidget* focused = QApplication::focusWidget(); focused && focused != entry_) focused->clearFocus();
  if (props_.onOpenConfig) props_.onOpenConfig();
}

bool LoginTopLogo::eventFilter(QObject* watched, QEvent* event) {
  // The gap is left out here because it is given no focus policy; it matters for the mouse alone.
  if (event->type() == QEvent::KeyPress && (watched == icon_ || watched == entry_)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      if (watched == icon_) {
        onWarningTap();
      } else {
        onEntryTap();
      }
      // Returning true ends the event here, so neither the watched widget nor its parents handle
      // the key again.
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Icon and gap act as one target, 12 + 8 = 20 pixels wide.
    if (watched == icon_ || watched == gap_) {
      onWarningTap();
      return true;
    }
    if (watched == entry_) {
      onEntryTap();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
