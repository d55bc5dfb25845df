/*
 * Runs a dialog as a modal route and turns the way it closes into a result. showMModal builds the
 * content, wraps it in an MModalDialog, hands that to the navigator and waits for the route in
 * runModal. A control inside the dialog calls closeEnclosingDialog, which walks up to the frame
 * and pops the route with its result; runModal then calls onCancel unless that result is true.
 * Meanwhile the frame keeps its cards fitted to the layer that holds it.
 */
#include "app/shared/common/ui/dialogs/modal_dialog.h"

#include <QKeyEvent>
#include <QLayout>
#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"

namespace appui {

int DialogWidthUtil::resolveStandardDialogWidth(const QWidget*) { return kStandardWidth; }

MModalDialog::MModalDialog(QWidget* child, const std::optional<QString>& semanticIdentifier, kit::Navigator* navigator,
                           QWidget* parent)
    : QWidget(parent), child_(child), navigator_(navigator) {
  if (!semanticIdentifier || semanticIdentifier->isEmpty()) {
    setObjectName(QStringLiteral("common.dialog.host"));
  }
  setSemanticsIdentifier(this, semanticIdentifier);
  setAttribute(Qt::WA_TranslucentBackground);
  // Not a Tab stop: the modal layer focuses the first control of the dialog and
  // falls back to this frame only when there is none, so Escape still arrives.
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 20, 16, 20);
  layout->setSpacing(0);
  if (child_ != nullptr) {
    layout->addWidget(child_, 0, Qt::AlignCenter);
  }
}

void MModalDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // showMModal creates the frame without a parent, so the layer is first known here. Removing the
  // filter first keeps it installed once when the dialog is shown again.
  if (QWidget* layer = parentWidget()) {
    layer->removeEventFilter(this);
    layer->installEventFilter(this);
  }
  fitCards();
}

bool MModalDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    fitCards();
  }
  return QWidget::eventFilter(watched, event);
}

// With no margins on the layer, only the frame's own insets count: a layer of 400 x 600 leaves 400
// - 16 - 16 = 368 by 600 - 20 - 20 = 560.
void MModalDialog::fitCards() {
  QWidget* layer = parentWidget();
  if (layer == nullptr) {
    return;
  }
  // The layer's margins round the frame, then the frame's own insets.
  const QMargins outer = layer->layout() != nullptr ? layer->layout()->contentsMargins() : QMargins();
  const QMargins inner = contentsMargins() + (layout() != nullptr ? layout()->contentsMargins() : QMargins());
  const int width = layer->width() - outer.left() - outer.right() - inner.left() - inner.right();
  const int height = layer->height() - outer.top() - outer.bottom() - inner.top() - inner.bottom();
  // The search goes through the whole subtree, because a card usually sits inside a dialog widget
  // and not directly in the frame.
  for (QWidget* widget : findChildren<QWidget*>()) {
    if (auto* card = dynamic_cast<tolm::MModal*>(widget)) {
      // A layer smaller than the margins gives a negative rest, which is passed on as 0.
      card->setAvailableSize(std::max(0, width), std::max(0, height));
    }
  }
}

void MModalDialog::close(const QVariant& result) {
  if (closed_ || navigator_ == nullptr) {
    return;
  }
  // Set before the pop, so that a second close, even one made during the pop, can't take the route
  // underneath as well.
  closed_ = true;
  navigator_->pop(result);
}

void MModalDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepted even when the dialog may not close, so that Escape doesn't travel on to a parent
    // widget.
    event->accept();
    if (canPop_) close(QVariant());
    return;
  }
  QWidget::keyPressEvent(event);
}

// The type is checked first because toBool() also converts other types: an int 1 would otherwise
// pass as a confirmation.
bool isExactlyTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

std::optional<bool> dialogAnswer(const QVariant& result) {
  if (result.typeId() == QMetaType::Bool) {
    return result.toBool();
  }
  return std::nullopt;
}

namespace {

// The callback runs before the result is passed on, so onCancel has finished by the time the
// awaiting caller continues.
kit::Task<QVariant> runModal(kit::Task<QVariant> route, std::function<void()> onCancel) {
  QVariant result = co_await route;
  if (!isExactlyTrue(result) && onCancel) {
    onCancel();
  }
  co_return result;
}

kit::Task<QVariant> answerNone() { co_return QVariant(); }

}  // namespace

kit::Task<QVariant> showMModal(DialogBuilder builder, QWidget* context, ShowModalOptions options) {
  // Checked before the builder runs, so no content is created that nobody would show.
  kit::Navigator* navigator = navigatorOf(context);
  if (navigator == nullptr || !builder) {
    return answerNone();
  }
  QWidget* content = builder(context);
  auto* host = new MModalDialog(content, options.semanticIdentifier, navigator);
  host->setCanPop(options.canPop);
  kit::Task<QVariant> route = navigator->showModal(host, {.barrierDismissible = options.barrierDismissible});
  return runModal(std::move(route), std::move(options.onCancel));
}

bool closeEnclosingDialog(QWidget* inside, const QVariant& result) {
  for (QWidget* widget = inside; widget != nullptr; widget = widget->parentWidget()) {
    if (auto* dialog = dynamic_cast<MModalDialog*>(widget)) {
      // A dialog already closed ends the search here. Going on to popRoute would pop whatever
      // route is now on top.
      if (dialog->isClosed()) {
        return false;
      }
      dialog->close(result);
      return true;
    }
  }
  return popRoute(inside, result);
}

bool popRoute(QWidget* context, const QVariant& result) {
  kit::Navigator* navigator = navigatorOf(context);
  if (navigator == nullptr) {
    return false;
  }
  return navigator->pop(result);
}

}  // namespace appui
