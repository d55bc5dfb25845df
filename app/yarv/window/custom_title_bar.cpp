#include "app/yarv/window/custom_title_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/yarv/window/process_exit.h"
#include "app/yarv/window/window_facility.h"

namespace yarv {

namespace {

// Window calls from the bar are not awaited.
void detach(kit::Task<WindowError> task) {
  [](kit::Task<WindowError> t) -> kit::Task<void> { co_await t; }(std::move(task));
}

// The theme's hover fill: its subtle fill, a neutral that shows on white.
QColor hoverFill() { return tolm::TolmTheme::colorBg.bgFillSubtle(); }

}  // namespace

TitleBarButton::TitleBarButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setFixedSize(46, 47);
  // Out of Qt's own focus chain: a page change or a control that hides must never
  // hand the keyboard to a window button. Tab reaches them through the page's and
  // the bar's own step order.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setObjectName(kind == Kind::minimize ? QStringLiteral("minimize") : QStringLiteral("close"));
  retranslate();
}

// A screen reader says what the button does, in the user's language.
void TitleBarButton::retranslate() {
  setAccessibleName(i18n::tr(kind_ == Kind::minimize ? QStringLiteral("accessibleMinimize")
                                                     : QStringLiteral("accessibleClose")));
}

void TitleBarButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QAbstractButton::changeEvent(event);
}

void TitleBarButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void TitleBarButton::focusInEvent(QFocusEvent* event) {
  // The ring is for keyboard users; the window's own activation shows none.
  keyboardFocus_ = tolm::isKeyboardFocusReason(event->reason());
  QAbstractButton::focusInEvent(event);
}

void TitleBarButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void TitleBarButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void TitleBarButton::paintEvent(QPaintEvent*) {
  const tolm::TolmTheme theme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hot = hovered_ || isDown();
  QColor icon = theme.colorBg.bgToast();
  if (hot) {
    const QColor fill = kind_ == Kind::close ? theme.colorFg.danger() : hoverFill();
    icon = kind_ == Kind::close ? theme.colorFg.inverse() : theme.colorFg.auxiliary();
    // Square while hovered, so the fill meets the window's edges cleanly.
    p.fillRect(rect(), fill);
  }
  if (hasFocus() && keyboardFocus_) {
    QPen ring(QColor(0x16, 0x77, 0xFF), 2);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
  }
  QPen pen(icon, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QPointF c = QRectF(rect()).center();
  if (kind_ == Kind::minimize) {
    p.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() + 6, c.y()));
  } else {
    p.drawLine(QPointF(c.x() - 5.5, c.y() - 5.5), QPointF(c.x() + 5.5, c.y() + 5.5));
    p.drawLine(QPointF(c.x() - 5.5, c.y() + 5.5), QPointF(c.x() + 5.5, c.y() - 5.5));
  }
}

CustomTitleBar::CustomTitleBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 1);
  row->setSpacing(0);
  row->addStretch(1);
  minimize_ = new TitleBarButton(TitleBarButton::Kind::minimize, this);
  close_ = new TitleBarButton(TitleBarButton::Kind::close, this);
  row->addWidget(minimize_, 0, Qt::AlignTop);
  row->addWidget(close_, 0, Qt::AlignTop);
  connect(minimize_, &QAbstractButton::clicked, this, [this] { onMinimize(); });
  connect(close_, &QAbstractButton::clicked, this, [this] { onClose(); });
}

std::vector<QWidget*> CustomTitleBar::keyboardStops() const {
  std::vector<QWidget*> stops;
  for (QWidget* button : {static_cast<QWidget*>(minimize_), static_cast<QWidget*>(close_)}) {
    if (button->isVisibleTo(window()) && button->isEnabled()) stops.push_back(button);
  }
  return stops;
}

bool CustomTitleBar::focusNextPrevChild(bool next) {
  // Between the two buttons here; beyond them, whatever holds the bar decides.
  if (next && minimize_->hasFocus()) {
    close_->setFocus(Qt::TabFocusReason);
    return true;
  }
  if (!next && close_->hasFocus()) {
    minimize_->setFocus(Qt::BacktabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void CustomTitleBar::onMinimize() {
  if (WindowFacility* window = windowFacility()) detach(window->minimize());
}

void CustomTitleBar::onClose() {
  const QString user = storedUser ? storedUser() : app::UserLoginStorage::getUser();
  if (user.isEmpty()) {
    const QString line = QStringLiteral("未登录关闭窗口");
    if (logLine)
      logLine(line);
    else
      app::logUtil().info(line);
    endProcess(0);
    return;
  }
  if (WindowFacility* window = windowFacility()) detach(window->hide());
}

void CustomTitleBar::paintEvent(QPaintEvent*) {
  const tolm::TolmTheme theme;
  QPainter p(this);
  p.fillRect(QRect(0, 0, width(), kBarHeight), theme.colorBg.bgDefault());
  p.fillRect(QRect(0, kBarHeight, width(), 1), theme.colorBorder.assist());
}

void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (WindowFacility* window = windowFacility()) {
      // The facility itself refuses while the window is full screen.
      detach(window->startDragging());
    }
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace yarv
