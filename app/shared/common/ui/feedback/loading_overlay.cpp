/*
 * Covers the application window with one input-blocking layer and gives the keyboard back when it
 * goes. show() and hide() work on a single process-wide state, where each showing gets its own
 * number so that a late hideIfShownBy() cannot remove a newer overlay. The layer takes the focus
 * as soon as it is built, but a timer holds its box back. Hiding it queues the return of the focus
 * on the event loop, after which the layer itself may already be deleted.
 */
#include "app/shared/common/ui/feedback/loading_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/kit/focus_order.h"
#include "app/kit/navigator.h"
#include "app/kit/page_transition.h"

#include <QPointer>
#include <QTimer>
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/i18n/translator.h"

namespace appui {
namespace {

constexpr int kBoxPadding = 24;
constexpr int kBoxRadius = 12;
constexpr int kIndicator = 40;
constexpr int kCloseIcon = 16;

struct OverlayState {
  bool shown = false;
  std::uint64_t showing = 0;  // names the current showing; 0 while hidden
  // Only ever counts up, so numbers are not reused. After show, hide and show again the current
  // showing is 2, and hideIfShownBy(1) does nothing.
  std::uint64_t lastShowing = 0;
  // The window is the layer's parent and deletes it along with itself; the QPointer then turns
  // null.
  QPointer<LoadingOverlayWidget> entry;
};

OverlayState& state() {
  static OverlayState overlay;
  return overlay;
}

// The dark rounded box with the white indicator.
class ProgressBox final : public QWidget {
 public:
  explicit ProgressBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("common.loading.overlay.box"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    tolm::MSpinnerProps props;
    // The kit's spinner in the inverse colour: white on the dark box.
    props.variant = tolm::mspinner::getTolmVariant("default-spinner")
                        .copyWith({.appearance = tolm::Json{{"color", "color.semantic.type_fg.inverse"},
                                                       {"trackColor", "color.semantic.type_bg.transparent"}}});
    props.size = kIndicator;
    props.theme = &tolm::tolmTheme();
    layout->addWidget(new tolm::MSpinner(props, this), 0, Qt::AlignCenter);
    // 40 for the spinner plus 24 on each side makes a square of 88.
    setFixedSize(kIndicator + 2 * kBoxPadding, kIndicator + 2 * kBoxPadding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
    painter.fillPath(shape, QColor(0, 0, 0, 204));
  }
};

class CloseIcon final : public QWidget {
 public:
  CloseIcon(QWidget* parent, std::function<void()> onTap) : QWidget(parent), onTap_(std::move(onTap)) {
    tolm::setAccessibleKind(this, tolm::AccessibleKind::button);
    setObjectName(QStringLiteral("common.loading.overlay.cancel"));
    setAccessibleName(i18n::tr(QStringLiteral("cancel")));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kCloseIcon, kCloseIcon);
    tolm::MIconProps props;
    props.variant = tolm::micon::getTolmVariant();
    props.icon = "close";
    props.fill = "color.semantic.type_fg.inverse";
    props.width = kCloseIcon;
    props.height = kCloseIcon;
    auto* icon = new tolm::MIcon(props, this);
    // The icon covers this whole widget, so it must let the mouse through for the release to
    // arrive here.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setGeometry(rect());
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (rect().contains(event->position().toPoint()) && onTap_) {
      // Runs a copy because the callback may lead to this icon's deletion, which would destroy
      // onTap_ in the middle of the call.
      auto tap = onTap_;
      tap();
    }
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

LoadingOverlayWidget::LoadingOverlayWidget(QWidget* window, QColor barrier, std::function<void()> onCancel)
    : QWidget(window), barrier_(barrier) {
  setSemanticsIdentifier(this, QString::fromLatin1(kSemanticsIdentifier));
  setFocusPolicy(Qt::StrongFocus);
  box_ = new ProgressBox(this);
  if (onCancel) {
    close_ = new CloseIcon(box_, std::move(onCancel));
    // One pixel in from the box's top-right corner: 88 - 16 - 1 puts it at x = 71, y = 1.
    close_->move(box_->width() - kCloseIcon - 1, 1);
  }
  setGeometry(window->rect());
  window->installEventFilter(this);
  box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
  box_->hide();
  boxTimer_ = kit::processClock().after(kBoxDelay, [this] { showBox(); });
  raise();
  QWidget::show();
  // Has to be read before setFocus(), or the layer would record itself as the place to return to.
  restoreFocus_ = QApplication::focusWidget();
  setFocus(Qt::OtherFocusReason);
}

void LoadingOverlayWidget::showBox() {
  // A page held behind the picture of the one before is the wait already: the
  // box comes only once that page shows and the wait still lasts.
  const kit::Navigator* navigator = rootNavigator();
  const kit::PageTransition* fade = navigator != nullptr ? navigator->transition() : nullptr;
  if (fade != nullptr && fade->isHolding()) {
    // Tries again after another full delay for as long as the page is held, so the box can come up
    // to 300 ms after the hold ends.
    boxTimer_ = kit::processClock().after(kBoxDelay, [this] { showBox(); });
    return;
  }
  box_->show();
}

void LoadingOverlayWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The keyboard goes back to where it was, unless it has moved on meanwhile.
  // A screen rebuilt meanwhile took that control away: the page's entry then.
  // On the loop, not now: the hide may come from a screen being destroyed, whose
  // controls must not take the focus while they go.
  // A control rebuilt meanwhile is found again by its identifier.
  const QString name = restoreFocus_ ? restoreFocus_->objectName() : QString();
  // Captures copies and QPointers but never this, since the layer may be gone when the callback
  // runs. The name was read beforehand for the same reason: the old control may be deleted by
  // then. The tries go in order: the old control, a control of the same name, the page's entry.
  QTimer::singleShot(0, qApp, [restore = restoreFocus_, name, window = QPointer<QWidget>(parentWidget())] {
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && dynamic_cast<LoadingOverlayWidget*>(focused) == nullptr) return;
    const auto usable = [](const QWidget* w) {
      return w != nullptr && kit::isShownOrComing(w, w->window()) && w->isEnabled() &&
             dynamic_cast<const LoadingOverlayWidget*>(w) == nullptr;
    };
    if (usable(restore)) {
      restore->setFocus(Qt::OtherFocusReason);
      return;
    }
    if (!window) return;
    if (!name.isEmpty()) {
      // Several widgets can share the name; the first that is usable and reachable by Tab wins,
      // and hidden or disabled ones are passed over.
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->objectName() == name && usable(w) && (w->focusPolicy() & Qt::TabFocus) != 0) {
          w->setFocus(Qt::OtherFocusReason);
          return;
        }
      }
    }
    kit::focusEntry(window);
  });
}

LoadingOverlayWidget::~LoadingOverlayWidget() {
  if (parentWidget()) {
    parentWidget()->removeEventFilter(this);
  }
}

// No layout manages the layer, so it follows the window's size by hand and centres the box again.
// In a window of 1000 by 600 the box lands at 456, 256.
bool LoadingOverlayWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool LoadingOverlayWidget::event(QEvent* event) {
  switch (event->type()) {
    // Nothing underneath may be used while the overlay is up.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Accepting this makes Qt deliver the key as an ordinary key press instead of triggering a
    // shortcut, and that press is swallowed here too.
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      // An event left unaccepted would travel on to the parent window. Returning here also skips
      // QWidget's own handling, such as moving the focus on Tab.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

void LoadingOverlayWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), barrier_);
}

// An overlay already up is hidden first, so its number is void even when no window is found for
// the new one.
std::uint64_t LoadingOverlay::show(std::function<void()> onCancel) {
  if (state().shown) {
    hide();
  }
  QWidget* window = appWindow();
  if (window == nullptr) {
    return 0;
  }
  state().shown = true;
  state().showing = ++state().lastShowing;
  // Black at alpha 1 of 255, so the layer is practically invisible.
  state().entry = new LoadingOverlayWidget(window, QColor(0, 0, 0, 1), std::move(onCancel));
  return state().showing;
}

void LoadingOverlay::hideIfShownBy(std::uint64_t shown) {
  // 0 is what show() answers without a window, so a caller may pass its answer back without
  // checking it.
  if (shown != 0 && state().shown && state().showing == shown) hide();
}

void LoadingOverlay::hide() {
  if (!state().shown) {
    return;
  }
  // The state is cleared before the widget is touched, so code reached through the hide event
  // already finds no overlay shown. The widget is deleted later because the call may come from its
  // own close icon's callback.
  state().shown = false;
  state().showing = 0;
  if (auto entry = state().entry) {
    state().entry = nullptr;
    entry->hide();
    entry->deleteLater();
  }
}

bool LoadingOverlay::isShown() { return state().shown; }

LoadingOverlayWidget* LoadingOverlay::layer() { return state().shown ? state().entry.data() : nullptr; }

}  // namespace appui
