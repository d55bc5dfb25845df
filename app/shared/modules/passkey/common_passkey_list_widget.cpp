/*
 * Draws the passkey panel as one of four faces, and replaces the whole body whenever the
 * controller's loading or loadFailed flag or the user model's passkey list changes. Taps go to the
 * controller. A commonShowDialog action that asks to unbind a passkey opens the confirm dialog; on
 * a yes, confirmDelete runs under the loading overlay and a toast tells the outcome. Button
 * callbacks and the delete coroutine hold the panel by QPointer, since it may be gone when they
 * run.
 */
#include "app/shared/modules/passkey/common_passkey_list_widget.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/ui/feedback/loading_widget.h"
#include "app/shared/common/ui/feedback/network_error_view.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/models/user/user_model.h"

namespace app {

using appbase::UiActionType;

namespace {

// A row's name: one line, cut with an ellipsis at the right.
class ElidedLabel final : public QLabel {
 public:
  // Only the tooltip gets the full name here; the visible text is set at the first resize, when
  // the width is known.
  explicit ElidedLabel(QString text) : full_(std::move(text)) {
    setToolTip(full_);
    setMinimumWidth(40);
    // Ignored drops the text's own width from the layout, so a long name cannot push the delete
    // button out of the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut from full_ and not from the text now shown, so a label that grows again gets its letters
    // back.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// QAbstractButton paints nothing itself, so both the icon and the focus ring are drawn here.
class UnbindButton final : public QAbstractButton {
 public:
  UnbindButton() {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    appui::setSemanticsIdentifier(this, QStringLiteral("account.passkey.unbind"));
    // The button has no text, so a screen reader needs this name to announce it.
    setAccessibleName(i18n::tr("feedbackDelete"));
    setToolTip(i18n::tr("feedbackDelete"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 px pen is centred on its path, so the path sits 1 px inside the 28 px square;
    // otherwise half of the ring would be clipped.
    if (hasFocus()) {
      painter.setPen(QPen(QColor(0x2F, 0x6B, 0xFF), 2));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    // The 20 px icon is centred by the 4 px offset: 4 + 20 + 4 = 28. The device pixel ratio is
    // passed along for high-density screens.
    painter.drawPixmap(QRect(4, 4, 20, 20),
                       common_assets::render(common_assets::iconPath(QStringLiteral("unbind.png")), QSize(20, 20),
                                             std::nullopt, devicePixelRatioF()));
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Space is left to the base class. Returning early keeps it from handling Return or Enter a
    // second time.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

}  // namespace

// The services are kept because createController needs them in a later call.
CommonPasskeyListWidget::CommonPasskeyListWidget(CommonPasskeyListConfig config, CommonPasskeyListServices services,
                                                 QWidget* parent)
    : BaseView(parent), config_(config), services_(std::move(services)) {
  setObjectName(QStringLiteral("account.passkey.module"));
}

// The watches' callbacks hold a bare this, so they are dropped here while the panel's members
// still exist.
CommonPasskeyListWidget::~CommonPasskeyListWidget() {
  watches_.clear();
  networkWatch_.cancel();
}

std::shared_ptr<CommonPasskeyListController> CommonPasskeyListWidget::createController() {
  return std::make_shared<CommonPasskeyListController>(services_);
}

// A repeated call only redraws the body: a second pass through the setup would add another layout,
// dialog listener and set of watches.
void CommonPasskeyListWidget::buildContent() {
  if (built_) {
    rebuildBody();
    return;
  }
  built_ = true;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  bodySlot_ = new appui::PartSlot;
  root->addWidget(bodySlot_, 1);
  // This screen's own dialog handler takes the place of the base view's.
  addUiActionListener(UiActionType::commonShowDialog,
                      [this](const QVariant& payload, const QVariant&, const QVariant&) { handleShowDialog(payload); });
  // The controller must exist by now, as c is used below without a null test.
  CommonPasskeyListController* c = controller();
  watches_.push_back(c->loading.listen([this](const bool&) { rebuildBody(); }));
  watches_.push_back(c->loadFailed.listen([this](const bool&) { rebuildBody(); }));
  // Without a user model there is no list to watch, and the panel shows its empty face unless it
  // is loading or has failed.
  if (UserModel* model = c->userModel()) {
    watches_.push_back(model->passkeys.listen([this](const auto&) { rebuildBody(); }));
  }
  // The first draw, so that the panel has a face before any watched value changes.
  rebuildBody();
}

// The order of the tests decides which face wins: loading, then error, then empty, then list. With
// loading and loadFailed both true, as a retry may have it, the spinner shows.
void CommonPasskeyListWidget::rebuildBody() {
  CommonPasskeyListController* c = controller();
  if (c == nullptr || bodySlot_ == nullptr) return;
  // The error face hands this watch to networkErrorView, so the one from an earlier error view is
  // ended before any new body is built.
  networkWatch_.cancel();
  if (c->loading.value()) {
    face_ = Face::loading;
    auto* box = new QWidget;
    appui::setSemanticsIdentifier(box, QStringLiteral("account.passkey.loading"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    layout->addWidget(new appui::LoadingWidget(24, 100), 0, Qt::AlignCenter);
    layout->addStretch(1);
    bodySlot_->setPart(box);
    return;
  }
  if (c->loadFailed.value()) {
    face_ = Face::error;
    QPointer<CommonPasskeyListWidget> self(this);
    appui::NetworkErrorViewOptions options;
    options.objectName = QStringLiteral("account.passkey.error");
    options.retryIdentifier = "account.passkey.error.retry.hint";
    // Nothing waits for the reload here; the body follows the watched flags.
    options.onRetry = [self] {
      if (self && self->controller()) auto again = self->controller()->refreshList();
    };
    bodySlot_->setPart(appui::networkErrorView(std::move(options), networkWatch_));
    return;
  }
  UserModel* model = c->userModel();
  // buildList reads the user model without a null test and relies on this branch having returned
  // first.
  if (model == nullptr || model->passkeys.empty()) {
    face_ = Face::empty;
    bodySlot_->setPart(buildEmptyState());
    return;
  }
  face_ = Face::list;
  bodySlot_->setPart(buildList());
}

// The equal stretches above and below centre the placeholder in the space left over by the add
// button.
QWidget* CommonPasskeyListWidget::buildEmptyState() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  tolm::MStateViewProps props;
  props.status = "empty";
  props.emptyDescription = i18n::tr("passkeyEmptyPlaceholder").toStdString();
  auto* view = new tolm::MStateView(std::move(props));
  appui::setSemanticsIdentifier(view, QStringLiteral("account.passkey.empty"));
  layout->addWidget(view, 0, Qt::AlignCenter);
  layout->addStretch(1);
  layout->addWidget(buildAddButton());
  return box;
}

// The hint and the add button sit outside the scroll area, so they stay in view however many rows
// there are.
QWidget* CommonPasskeyListWidget::buildList() {
  auto* box = new QWidget;
  appui::setSemanticsIdentifier(box, QStringLiteral("account.passkey.section"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* hint = new QLabel(i18n::tr("passkeySavedHint"));
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("font-size:12px;color:#9CA3AF;"));
  layout->addWidget(hint);
  layout->addSpacing(static_cast<int>(config_.spacing));
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows take the viewport's width, which makes names shorten to fit; this is why no
  // horizontal scroll bar is needed.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rows = new QWidget;
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  // Held by value, so all rows come from one fixed list even if the model changes.
  const auto passkeys = controller()->userModel()->passkeys.value();
  for (std::size_t i = 0; i < passkeys.size(); ++i) {
    const auto& passkey = passkeys[i];
    const QString name = controller()->itemName(QString::fromStdString(passkey.deviceid()),
                                                QString::fromStdString(passkey.credentialid()));
    // The last row gets no dividing line: with three passkeys, i = 0 and 1 pass false and i = 2
    // passes true.
    rowsLayout->addWidget(buildItem(QString::fromStdString(passkey.passkeyid()), name, i + 1 == passkeys.size()));
  }
  // Takes up the spare height, so a few rows stay at the top instead of spreading out.
  rowsLayout->addStretch(1);
  scroll->setWidget(rows);
  layout->addWidget(scroll, 1);
  layout->addWidget(buildAddButton());
  return box;
}

QWidget* CommonPasskeyListWidget::buildItem(const QString& passkeyId, const QString& name, bool last) {
  auto* row = new QWidget;
  appui::setSemanticsIdentifier(row, QStringLiteral("account.passkey.item"));
  // Lets a plain QWidget paint the box its style sheet describes, here the bottom border.
  row->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the border off the row's children. Its dots are escaped because a bare
  // dot would start a class selector.
  if (!last) row->setStyleSheet(QStringLiteral("#account\\.passkey\\.item{border-bottom:1px solid #EEF0F3;}"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->setSpacing(12);
  auto* label = new ElidedLabel(name);
  appui::setSemanticsIdentifier(label, QStringLiteral("account.passkey.item.name"));
  label->setStyleSheet(QStringLiteral("font-size:14px;color:#111827;"));
  layout->addWidget(label, 1);
  auto* unbind = new UnbindButton;
  QPointer<CommonPasskeyListWidget> self(this);
  // The id is captured by value, since the reference ends with this call. The click only files a
  // request; the panel deletes in confirmAndDelete, after the user agrees.
  QObject::connect(unbind, &QAbstractButton::clicked, this, [self, passkeyId] {
    if (self && self->controller()) self->controller()->requestDelete(passkeyId);
  });
  layout->addWidget(unbind, 0);
  return row;
}

QWidget* CommonPasskeyListWidget::buildAddButton() {
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = "account.passkey.add";
  item.text = i18n::tr("addPasskey").toStdString();
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant("primary-fill");
  props.data = {item};
  QPointer<CommonPasskeyListWidget> self(this);
  // The set holds a single button, so the tapped index carries no information.
  props.onItemTap = [self](int) {
    if (self && self->controller()) auto adding = self->controller()->addPasskey();
  };
  auto* wrap = new QWidget;
  auto* layout = new QVBoxLayout(wrap);
  layout->setContentsMargins(0, 12, 0, 12);
  layout->addWidget(new tolm::MButtonSet(props));
  return wrap;
}

// Other dialogs' payloads may arrive here too, so anything that is not a map, names another dialog
// or lacks the action prefix is dropped silently.
void CommonPasskeyListWidget::handleShowDialog(const QVariant& payload) {
  if (payload.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = payload.toMap();
  const QString action = map.value(QStringLiteral("action")).toString();
  if (map.value(QStringLiteral("dialog")).toString() != QLatin1String("confirmUnbind") ||
      !action.startsWith(QLatin1String("unbindPasskey:"))) {
    return;
  }
  // Tests for the key and not for text: a title sent as empty stays empty, and only a missing one
  // falls back to the default.
  const QString title = map.contains(QStringLiteral("title")) ? map.value(QStringLiteral("title")).toString()
                                                               : i18n::tr("feedbackDelete");
  // The prefix is 14 characters long, so "unbindPasskey:abc" yields the id "abc".
  auto running = confirmAndDelete(action.mid(14), title, map.value(QStringLiteral("message")).toString());
}

// The strings are taken by value because the coroutine still needs them after its waits, when the
// caller's own may be gone.
kit::Task<void> CommonPasskeyListWidget::confirmAndDelete(QString passkeyId, QString title, QString message) {
  appui::NoticeShowOptions options;
  options.type = appui::NoticeType::warning;
  options.showIcon = true;
  options.showCancel = true;
  options.barrierDismissible = false;
  options.semanticIdentifier = QStringLiteral("account.passkey.unbind.dialog");
  options.cancelSemanticIdentifier = QStringLiteral("account.passkey.unbind.cancel");
  options.confirmSemanticIdentifier = QStringLiteral("account.passkey.unbind.confirm");
  QPointer<CommonPasskeyListWidget> self(this);
  auto dialog = appui::NoticeDialog::show(this, message, title, std::move(options));
  const std::optional<bool> answer = co_await dialog;
  // Only an explicit yes goes on; a no and a dialog closed without an answer both stop here. The
  // panel is tested first because it may have gone while the dialog was open.
  if (!self || answer != std::optional<bool>(true) || self->controller() == nullptr) co_return;
  // Every way out from here must hide the overlay. That is why the catch block hides it before
  // rethrowing, and why the normal path hides it before testing whether the panel still exists.
  appui::LoadingOverlay::show();
  bool ok = false;
  try {
    auto deleting = self->controller()->confirmDelete(passkeyId);
    ok = co_await deleting;
  } catch (...) {
    appui::LoadingOverlay::hide();
    throw;
  }
  appui::LoadingOverlay::hide();
  if (!self) co_return;
  self->toast(i18n::tr(ok ? "unbindSuccess" : "unbindFailed"), !ok,
              ok ? QStringLiteral("account.success.toast") : QStringLiteral("account.error.toast"));
}

}  // namespace app
