/*
 * Hosts the reset flow: it creates the controller from the props, listens to its step and shows
 * one page for the current step. A step change asks the base for a rebuild, and buildContent()
 * then replaces the old page with a new one around the view from makeStepView(). Both the back
 * button and Escape go to the controller's handleBack(), so the controller decides what going back
 * means. The step views keep a reference to the controller, which must therefore outlive them.
 */
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/modules/forgot_password/views/forgot_password_views.h"

namespace app {

namespace {

// `view` as wide as the room allows up to `width`, centred.
QWidget* centred(QWidget* view, int width) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  view->setMaximumWidth(width);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout->addStretch(1);
  // The factor 1000 against 1 on either side gives the view nearly the whole row until it meets
  // its maximum. With a limit of 384, a row of 300 gives it about 299, while a row of 1000 gives
  // it 384 and leaves 308 on each side.
  layout->addWidget(view, 1000);
  layout->addStretch(1);
  return row;
}

}  // namespace

CommonForgotPasswordWidget::CommonForgotPasswordWidget(CommonForgotPasswordWidgetProps props, QWidget* parent)
    : BaseView(parent), props_(std::move(props)) {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  // Lets the widget itself take the focus by click or Tab, so Escape arrives even when no child
  // has it.
  setFocusPolicy(Qt::StrongFocus);
}

// The listener captures `this`, so it is dropped before the rest of the widget is torn down; a
// late step change must not call rebuild() on a half-destroyed object.
CommonForgotPasswordWidget::~CommonForgotPasswordWidget() { stepSub_ = {}; }

// loginService stays unset, so the controller falls back to the located one. The toast id is set
// for account recovery alone.
std::shared_ptr<CommonForgotPasswordController> CommonForgotPasswordWidget::createController() {
  ForgotPasswordControllerArgs args;
  if (props_.config.accountRecovery()) args.toastSemanticId = QString::fromLatin1(neterrors::kAccountErrorToastId);
  args.initialSession = props_.config.initialSession;
  args.showSuccessStep = props_.config.showSuccessStep;
  args.onDone = props_.onDone;
  args.onClose = props_.onClose;
  args.prefill = props_.prefill;
  return std::make_shared<CommonForgotPasswordController>(std::move(args));
}

void CommonForgotPasswordWidget::runControllerCreated() {
  BaseView::runControllerCreated();
  stepSub_ = controller()->step.listen([this](const ForgotPasswordStep&) { rebuild(); });
}

QWidget* CommonForgotPasswordWidget::makeStepView() {
  CommonForgotPasswordController& c = *controller();
  switch (c.step.value()) {
    case ForgotPasswordStep::main:
      return new ForgotPasswordMainView(c, props_.config);
    case ForgotPasswordStep::code:
      return new ForgotPasswordCodeView(c, props_.config);
    case ForgotPasswordStep::newPassword:
      return new ForgotPasswordNewPasswordView(c, props_.config);
    case ForgotPasswordStep::success:
      return new ForgotPasswordSuccessView(c, props_.config);
  }
  // Reached just for a value outside the enum; buildContent() still gets a widget to lay out.
  return new QWidget;
}

void CommonForgotPasswordWidget::buildContent() {
  // Without a controller there is no step to show, so the widget stays as it is.
  if (!controller()) return;
  if (content_ != nullptr) {
    // The step may change from a handler inside the old page, such as a button's, so deleting it
    // at once would destroy a widget still in use. It is hidden and taken out now and deleted when
    // control returns to the event loop.
    content_->hide();
    root_->removeWidget(content_);
    content_->deleteLater();
  }
  const CommonForgotPasswordConfig& config = props_.config;
  stepView_ = makeStepView();
  auto* page = new QWidget(this);
  appui::setSemanticsIdentifier(page, config.idOf("module"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The smaller limit wins: a maxWidth of 320 stays 320, one of 500 becomes 384.
  const int width = std::min(config.maxWidth, 384);
  if (config.embedded) {
    layout->addWidget(stepView_);
  } else if (controller()->step.value() == ForgotPasswordStep::success) {
    // The stretches share the spare height 158 to 282, so the view sits above the middle: of 440
    // spare pixels, 158 go above it.
    layout->addStretch(158);
    layout->addWidget(centred(stepView_, width));
    layout->addStretch(282);
  } else {
    layout->addWidget(new QWidget);
    layout->itemAt(0)->widget()->setFixedHeight(24);
    auto* back = new CommonBackButton([this] { controller()->handleBack(); }, i18n::tr("back"));
    back->setObjectName(QStringLiteral("forgot-back"));
    back->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(back, 0, Qt::AlignLeft);
    auto* gap = new QWidget;
    gap->setFixedHeight(config.small() ? 16 : 24);
    layout->addWidget(gap);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab then moves from the back button to the step's own inputs without stopping at the scroll
    // area.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(centred(stepView_, width));
    // The holder fills the viewport, so this takes the spare height and keeps a short step at the
    // top.
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
  }
  content_ = page;
  root_->addWidget(page);
  page->show();
}

// Escape is the back gesture.
void CommonForgotPasswordWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && controller()) {
    controller()->handleBack();
    // An accepted event does not travel on to the parents, where a QDialog would take Escape as a
    // request to close.
    event->accept();
    return;
  }
  BaseView::keyPressEvent(event);
}

}  // namespace app
