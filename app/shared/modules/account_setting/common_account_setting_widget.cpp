/*
 * Shows the account page from the observables of the user model and the manager config: a change
 * to one of them queues a rebuild, and buildSections discards the rows and makes them anew from
 * the current values. Rows keep nothing that must last, so the name draft, its caret and the busy
 * flags live on the widget and are read back at each build. A tap goes to the controller, whose
 * question may come back through handleCommonShowDialog, or starts a coroutine here that sets a
 * busy flag, rebuilds, awaits and rebuilds again. The widget can die during an await, so code
 * resuming later tests a weak reference to alive_ before it touches members.
 */
#include "app/shared/modules/account_setting/common_account_setting_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variant_builder.h"
#include "app/kit/focus_order.h"
#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/utils/display_name_input_formatter.h"
#include "app/shared/common/utils/privacy_utils.h"
#include "app/shared/common/widgets/elided_plain_label.h"
#include "app/shared/common/widgets/settings/inline_rename_text_field.h"
#include "app/shared/common/widgets/settings/personal_center.h"
#include "app/shared/common/widgets/settings/settings_item.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/models/manager_config/global_config_login_methods_x.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/account_setting/account_password_dialog.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;
using X = GlobalConfigLoginMethodsX;

constexpr char kSuccessToast[] = "account.success.toast";
constexpr char kErrorToast[] = "account.error.toast";

// Asked of the theme at each build and not held in a static, so no value from an earlier build is
// reused here.
QColor auxiliary() { return theme::color("color.semantic.type_fg.auxiliary", QColor(0x86, 0x90, 0x9C)); }
int bodySize() { return static_cast<int>(theme::dimension("font_size.semantic.type.bodyText", 14)); }

// Runs the test on the configured login methods. While there is no config, or it has no methods
// yet, the answer is false, so the rows that depend on it stay hidden until the loginMethods
// listener causes a rebuild.
template <typename Test>
bool offered(Test test) {
  const ManagerConfig* config = ManagerConfig::instance();
  if (config == nullptr) return false;
  const auto& methods = config->loginMethods.value();
  return methods.has_value() && test(*methods);
}

// Returns a box without a parent; the layout it is added to takes it over. Callers add their rows
// through box->layout().
QWidget* card(const QColor& background, double inset) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("account.section"));
  box->setAttribute(Qt::WA_StyledBackground);
  // The dot in the object name has to be escaped, or the selector would mean the id "account" with
  // the class "section". Selecting by id also keeps the rule off the children. HexArgb carries the
  // alpha along: opaque white becomes #ffffffff.
  box->setStyleSheet(QStringLiteral("#account\\.section { background: %1; border-radius: 8px; }")
                         .arg(background.name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(box);
  // Layout margins are whole pixels, so a fraction is cut off: 16.5 gives 16.
  const int side = static_cast<int>(inset);
  column->setContentsMargins(side, 0, side, 0);
  column->setSpacing(0);
  return box;
}

// The switch of a row. Locked: drawn disabled with the forbidden pointer, and a
// click (or Space or Enter while focused) runs the locked action instead.
class SwitchSlot final : public QWidget {
 public:
  // Two flags give three states. Normal passes changes on; toggling draws the switch disabled
  // while a request runs; locked draws it disabled too, but adds the catcher, the focus ring and
  // keyboard focus so that the locked action can be reached.
  SwitchSlot(bool value, bool locked, bool toggling, const QString& identifier, const QString& label,
             std::function<void(bool)> onChanged, std::function<void()> onLocked)
      : onLocked_(std::move(onLocked)), locked_(locked) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    tolm::MSwitchProps props;
    props.isOpen = value;
    const bool normal = !locked && !toggling;
    props.status = normal ? QStringLiteral("normal") : QStringLiteral("disabled");
    // Handed over in the normal state only, so a locked or toggling switch has no handler to call.
    if (normal) props.onChanged = std::move(onChanged);
    // The switch that takes the keyboard carries the row's name too, so the focus
    // can be found again after the row is rebuilt.
    props.semanticIdentifier = identifier;
    props.label = label;
    switch_ = new tolm::MSwitch(props, this);
    row->addWidget(switch_);
    // Locked, the slot takes the keyboard in the switch's place and speaks for it.
    tolm::setAccessibleKind(this, tolm::AccessibleKind::toggle);
    tolm::setAccessibleChecked(this, value);
    // Slot and switch carry the same identifier, so a search by name can meet both. That is why
    // the searches further down also ask for an enabled widget that Tab can reach.
    appui::setSemanticsIdentifier(this, identifier);
    setAccessibleName(label);
    // Locked wins over toggling: a slot that is both shows the forbidden pointer.
    setCursor(locked ? Qt::ForbiddenCursor : toggling ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (locked) {
      setFocusPolicy(Qt::StrongFocus);
      new tolm::FocusRing(this, switch_, tolm::kFocusRingPill);
      // A bare child laid over the switch, so that a click anywhere in the slot arrives at
      // eventFilter and not at the disabled switch. It has no useful size until resizeEvent runs.
      catcher_ = new QWidget(this);
      catcher_->setCursor(Qt::ForbiddenCursor);
      catcher_->installEventFilter(this);
    }
  }

  tolm::MSwitch* control() const { return switch_; }

 protected:
  // The catcher belongs to no layout, so it is fitted to the slot by hand here and raised to stay
  // above the switch.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (catcher_ != nullptr) {
      catcher_->setGeometry(rect());
      catcher_->raise();
    }
  }
  // Takes mouse releases from the catcher. Returning true for each button ends the event there;
  // passed on, a left click would reach the slot's own mouseReleaseEvent and run the locked action
  // a second time.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == catcher_ && event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && onLocked_) onLocked_();
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  // Covers releases sent to the slot itself and not to the catcher. Unlocked slots leave them to
  // the base class.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (locked_ && event->button() == Qt::LeftButton && onLocked_) {
      onLocked_();
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (locked_ && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
      // Repeats from a held key are swallowed without effect, so one long press runs the action
      // once. The key is consumed in either case and does not travel on to a parent.
      if (!event->isAutoRepeat() && onLocked_) onLocked_();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  tolm::MSwitch* switch_ = nullptr;
  // Null unless the slot is locked; resizeEvent relies on that.
  QWidget* catcher_ = nullptr;
  // May be empty, as for the zero-log row, so it is tested before each call.
  std::function<void()> onLocked_;
  bool locked_ = false;
};

// The identifier of the control holding the keyboard inside `view`; empty otherwise.
QString keyboardIdentifierIn(const QWidget* view) {
  // Has to be asked before a rebuild or the overlay moves the focus. isAncestorOf is false for the
  // view itself, so focus on the view gives an empty name, and giveKeyboardBack then does nothing.
  QWidget* focused = QApplication::focusWidget();
  return focused != nullptr && view->isAncestorOf(focused) ? focused->objectName() : QString();
}

// After a request that rebuilt the rows and showed the loading overlay: the control
// named `name` takes the keyboard back, unless the user has put it elsewhere.
void giveKeyboardBack(QWidget* view, const QString& name) {
  if (name.isEmpty()) return;
  QWidget* focused = QApplication::focusWidget();
  // The focus is free to take when nobody has it, when it is still somewhere in this view, or when
  // the loading overlay holds it. Held by anything else, such as a field in another window, it is
  // left there.
  const bool free = focused == nullptr || view->isAncestorOf(focused) ||
                    dynamic_cast<appui::LoadingOverlayWidget*>(focused) != nullptr;
  if (!free) return;
  for (QWidget* w : view->findChildren<QWidget*>()) {
    // Rows just rebuilt show on the loop's next turn; the old ones are hidden.
    if (w->objectName() == name && kit::isShownOrComing(w, view) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus) != 0) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

QWidget* textButtons(const tolm::VariantConfig& variant, const std::vector<appui::DialogButton>& buttons,
                     std::function<void(int)> onTap) {
  return appui::dialogButtonSet(variant, buttons, std::move(onTap));
}

// A local static: built at the first call and not at program start, and the returned reference
// stays good for the rest of the run.
const tolm::VariantConfig& dangerTextVariant() {
  static const tolm::VariantConfig variant = tolm::createMButtonSetVariant(tolm::mbutton_set::getTolmVariant("text-fill"))
      .setItemColor("color.semantic.type_fg.danger")
      .setItemDefaultsProperty("$active", tolm::Json{{"color", "color.semantic.type_bg.danger"},
                                                     {"backgroundColor", ""},
                                                     {"borderColor", ""}})
      .toConfig();
  return variant;
}

}  // namespace

// Prepares just the outer layout, to which buildContent later adds through layout(). Rows and
// listeners wait until then because both need the controller.
CommonAccountSettingWidget::CommonAccountSettingWidget(CommonAccountSettingConfig config, QWidget* parent)
    : BaseView(parent), config_(config) {
  appui::setSemanticsIdentifier(this, QStringLiteral("account.module"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// Dropping the listeners first means no observable can queue a rebuild from here on. The waiting
// dialog is closed because its Cancel handler points at this widget. The weak references held by
// coroutines and posted calls expire when alive_ itself is destroyed, after this body.
CommonAccountSettingWidget::~CommonAccountSettingWidget() {
  *alive_ = false;
  subscriptions_.clear();
  dismissBindCancelDialog();
}

std::shared_ptr<CommonAccountSettingController> CommonAccountSettingWidget::createController() {
  return std::make_shared<CommonAccountSettingController>(config_);
}

// Reached from buildContent only while subscribed_ is false, so building the content again does
// not register each listener twice.
void CommonAccountSettingWidget::subscribe() {
  subscribed_ = true;
  // Replaces the base handler: confirmations carry an action to hand back.
  addUiActionListener(appbase::UiActionType::commonShowDialog,
                      [this](const QVariant& d1, const QVariant& d2, const QVariant&) { handleCommonShowDialog(d1, d2); });
  // One handler serves all the values. It ignores which one changed, since buildSections reads
  // everything afresh.
  auto again = [this](const auto&) { scheduleRebuild(); };
  // These are values the rows are drawn from. A row that starts to read another observable needs a
  // listener here too, or its change stays invisible until something else causes a rebuild.
  if (UserModel* m = controller()->userModel()) {
    subscriptions_.push_back(m->userName.listen(again));
    subscriptions_.push_back(m->allowRename.listen(again));
    subscriptions_.push_back(m->allowUpdatePassword.listen(again));
    subscriptions_.push_back(m->hasPassword.listen(again));
    subscriptions_.push_back(m->mfaMethods.listen(again));
    subscriptions_.push_back(m->phoneCountryCode.listen(again));
    subscriptions_.push_back(m->appleBound.listen(again));
    subscriptions_.push_back(m->googleBound.listen(again));
    subscriptions_.push_back(m->allowUpdateMfa.listen(again));
    subscriptions_.push_back(m->mfaEnabled.listen(again));
    subscriptions_.push_back(m->allowZeroLog.listen(again));
    subscriptions_.push_back(m->zeroLogEnabled.listen(again));
    subscriptions_.push_back(m->allowDelete.listen(again));
  }
  // The methods decide which binding rows are offered and may arrive after the page was first
  // built.
  if (ManagerConfig* config = ManagerConfig::instance()) {
    subscriptions_.push_back(config->loginMethods.listen(again));
  }
  // Texts are translated while rows are being built, so a new language shows only after a rebuild.
  if (auto language = AppVersionService::instance()) {
    subscriptions_.push_back(language->uiLocale.listen(again));
  }
}

// Makes the frame that outlives the rows: a scroll area for the sections and a fixed slot below
// it. It may run again; the old content is then hidden at once but deleted from the event loop, so
// a handler of its own that is still running keeps a valid object. buildSections comes last
// because it fills the holders created here.
void CommonAccountSettingWidget::buildContent() {
  if (!subscribed_) subscribe();
  if (content_ != nullptr) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* scroll = new QScrollArea(content_);
  // A frame round the rows, which Tab visits themselves: no stop of its own.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // Created without a parent; setWidget below makes the scroll area its owner.
  sectionHolder_ = new QWidget;
  sectionHolder_->setAutoFillBackground(false);
  sections_ = new QVBoxLayout(sectionHolder_);
  sections_->setContentsMargins(0, 0, 0, 0);
  sections_->setSpacing(0);
  scroll->setWidget(sectionHolder_);
  column->addWidget(scroll, 1);
  // Outside the scroll area, so the button placed here stays in view while the sections scroll.
  auto* bottom = new QWidget(content_);
  bottomSlot_ = new QVBoxLayout(bottom);
  bottomSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(bottom);
  // Shown right away; a widget added to the layout of a visible parent would otherwise appear only
  // on a later turn of the loop.
  content_->show();
  buildSections();
}

// Folds a burst of changes into one rebuild. If five observables change in the same turn, the
// first call posts and the other four return at the flag. Posting also lets a signal handler
// finish inside a row before that row is replaced.
void CommonAccountSettingWidget::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  kit::post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    // Cleared before the build, so that a change made during it can queue another rebuild and is
    // not lost.
    rebuildQueued_ = false;
    if (isMounted()) buildSections();
  });
}

// Replaces all rows in a fixed order: note the focus, drop the old rows, build new ones, give the
// focus back. The focus must be read first because hiding a focused widget takes it away. Safe to
// call directly as well as through scheduleRebuild; before buildContent has made the holders it
// returns at once.
void CommonAccountSettingWidget::buildSections() {
  if (sections_ == nullptr || controller() == nullptr) return;
  ++sectionBuilds_;
  const bool fieldHadFocus = usernameField_ && usernameField_->hasFocus();
  // The focused control's identifier, else its kind's name.
  QString focusedName;
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && sectionHolder_->isAncestorOf(focused)) {
    focusedName = focused->objectName();
  }
  // takeAt hands over the layout item but not its widget. The item is deleted here; the widget is
  // hidden now and deleted by the loop, since the click or edit that led here may still be running
  // inside it. Spacers and stretches have no widget and lose just their item.
  while (QLayoutItem* item = sections_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  while (QLayoutItem* item = bottomSlot_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // The old field lives on, hidden, until the loop deletes it. Clearing the pointer keeps its late
  // key events from matching in eventFilter and lets code test whether an editor is open.
  usernameField_ = nullptr;
  bottomButton_ = nullptr;

  UserModel* model = controller()->userModel();
  accountSection_ = buildAccountSection();
  sections_->addWidget(accountSection_);
  if (config_.sectionSpacing > 0) sections_->addSpacing(static_cast<int>(config_.sectionSpacing));
  bindingSection_ = buildBindingSection();
  sections_->addWidget(bindingSection_);
  const bool allowDelete = model != nullptr && model->allowDelete.value();
  // Two separate settings: the config decides on the section among the rows, the model's
  // allowDelete on the button at the bottom. The 37 pixel gap follows the section when there is
  // one; without it, the gap is added only if no bottom button comes after.
  if (config_.showDeactivateSection) {
    if (config_.sectionSpacing > 0) sections_->addSpacing(static_cast<int>(config_.sectionSpacing));
    sections_->addWidget(buildDeactivateAccountSection());
    sections_->addSpacing(37);
  } else if (!allowDelete) {
    sections_->addSpacing(37);
  }
  // Takes up the spare height, so the cards keep their own height and stay at the top.
  sections_->addStretch(1);
  if (allowDelete) {
    bottomButton_ = buildBottomDeactivateAccountButton();
    bottomSlot_->addWidget(bottomButton_);
  }

  // The name field is reached through its pointer and comes first; buildUsernameRow has already
  // put its caret back. Other controls are found again by name among the new rows.
  if (isEditingUsername_ && usernameField_ && fieldHadFocus) {
    usernameField_->setFocus(Qt::OtherFocusReason);
  } else if (!focusedName.isEmpty()) {
    for (QWidget* again : sectionHolder_->findChildren<QWidget*>()) {
      // The old rows are still there, hidden, until they are deleted.
      if (again->objectName() == focusedName &&
          kit::isShownOrComing(again, sectionHolder_) && again->isEnabled() &&
          (again->focusPolicy() & Qt::TabFocus) != 0) {
        again->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
}

// ---- Account section

QWidget* CommonAccountSettingWidget::buildAccountSection() {
  // Each row is described as a map, which the builder below turns into a widget. The password row
  // needs the model's permission, so without a model the username row stands alone and cannot be
  // edited.
  UserModel* model = controller()->userModel();
  QList<QVariantMap> rows;
  QVariantMap username;
  username[QStringLiteral("render")] = QStringLiteral("inline_edit");
  username[QStringLiteral("label")] = i18n::tr(QStringLiteral("username"));
  username[QStringLiteral("value")] = model != nullptr ? model->userName.value() : QString();
  username[QStringLiteral("enabled")] = model != nullptr && model->allowRename.value();
  username[QStringLiteral("showDivider")] = true;
  rows << username;
  if (model != nullptr && model->allowUpdatePassword.value()) {
    const bool has = model->hasPassword.value();
    QVariantMap password;
    password[QStringLiteral("label")] = i18n::tr(QStringLiteral("loginPassword"));
    password[QStringLiteral("actionText")] = i18n::tr(has ? QStringLiteral("configured") : QStringLiteral("notSet"));
    // Only "configured" is toned down; "not set" keeps the item's default style.
    if (has) {
      password[QStringLiteral("actionTextStyle")] =
          QVariant::fromValue(ActionTextStyle{auxiliary(), bodySize(), QFont::Normal});
    }
    password[QStringLiteral("onActionPressed")] = QVariant::fromValue(ActionCallback([this] { openPasswordDialog(); }));
    password[QStringLiteral("showDivider")] = false;
    password[QStringLiteral("rowSemanticIdentifier")] =
        has ? QStringLiteral("account.password.change.entry") : QStringLiteral("account.password.set.entry");
    password[QStringLiteral("actionSemanticIdentifier")] = QStringLiteral("account.password.status");
    password[QStringLiteral("actionTapSemanticIdentifier")] = has
                                                                   ? QStringLiteral("account.password.change.entry.action")
                                                                   : QStringLiteral("account.password.set.entry.action");
    rows << password;
  }
  // Overrides the value set above for whichever row ended up last. With a spacing of 0 the cards
  // touch and the divider is what separates them; with a spacing of 12 the gap does that and the
  // divider is left out.
  rows.last()[QStringLiteral("showDivider")] = config_.sectionSpacing == 0;
  QWidget* box = card(theme::color("color.semantic.type_bg.bg-default", Qt::white), config_.sectionPadding);
  // Called for each map. The row marked inline_edit is built here because it has an edit mode; the
  // others go through settingsItemPropsFromMap, and a map that yields no props gives null.
  auto* center = new PersonalCenter(rows, [this](QWidget*, const QVariantMap& row, int) -> QWidget* {
    if (row.value(QStringLiteral("render")).toString() == QLatin1String("inline_edit")) return buildUsernameRow(row);
    SettingsRowFromMap parsed = settingsItemPropsFromMap(row);
    return parsed.props ? new SettingsItem(std::move(*parsed.props)) : nullptr;
  });
  box->layout()->addWidget(center);
  return box;
}

// Two shapes, chosen by isEditingUsername_: a display row that opens the editor when tapped, or
// the editor with its buttons. The editor takes its text from usernameDraft_ and not from the
// row's value, so a rebuild caused by some other change leaves the typed text alone.
QWidget* CommonAccountSettingWidget::buildUsernameRow(const QVariantMap& row) {
  const QString label = row.value(QStringLiteral("label")).toString();
  const QString value = row.value(QStringLiteral("value")).toString();
  const bool enabled = row.value(QStringLiteral("enabled")).toBool();
  const bool divider = row.value(QStringLiteral("showDivider"), true).toBool();
  auto* holder = new QWidget;
  appui::setSemanticsIdentifier(holder, QStringLiteral("account.username.row"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!isEditingUsername_) {
    auto* edit = new common::TapArea;
    appui::setSemanticsIdentifier(edit, QStringLiteral("account.username.edit"));
    const bool canEdit = enabled && !isSavingUsername_;
    edit->setEnabled(canEdit);
    edit->setCursor(canEdit ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Captures the name as of this build. A change of userName rebuilds the row, and with it this
    // handler, so the draft starts from the name on display.
    edit->onTap = [this, value] { beginEditUsername(value); };
    usernameEdit_ = edit;
    auto* editRow = new QHBoxLayout(edit);
    editRow->setContentsMargins(0, 0, 0, 0);
    // The user name is shown as plain text, never as markup.
    auto* name = new common::ElidedPlainLabel(value);
    name->setObjectName(QStringLiteral("account.username.value"));
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Asks for the whole name; a narrow row shortens it at its end.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont font = name->font();
    font.setPixelSize(bodySize());
    name->setFont(font);
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, auxiliary());
    name->setPalette(palette);
    editRow->addWidget(name, 1);
    tolm::MListRowProps props;
    props.labText = label.toStdString();
    props.rightSlot = edit;
    props.showDivider = divider;
    column->addWidget(new tolm::MListRow(std::move(props)));
    return holder;
  }
  // Edit mode: label a third, the field two thirds, the button pair under them.
  auto* line = new QWidget;
  auto* lineLayout = new QHBoxLayout(line);
  lineLayout->setContentsMargins(0, 10, 0, 4);
  auto* labelText = new common::ElidedPlainLabel(label);
  QFont labelFont = labelText->font();
  labelFont.setPixelSize(bodySize());
  labelText->setFont(labelFont);
  lineLayout->addWidget(labelText, 1);
  QFont fieldFont;
  fieldFont.setPixelSize(bodySize());
  fieldFont.setWeight(QFont::Medium);
  auto* field = new InlineRenameTextField({usernameDraft_, fieldFont, tolm::TolmTheme::colorFg.defaultValue(),
                                           !isSavingUsername_, nullptr});
  appui::setSemanticsIdentifier(field, QStringLiteral("account.username.input"));
  new tolm::FocusRing(field, field, 4);
  // A rebuild while typing keeps the caret where the user left it.
  field->setCursorPosition(std::clamp(usernameCaret_, 0, static_cast<int>(usernameDraft_.size())));
  usernameField_ = field;
  // Connected only after the caret was placed, so neither the field's first text nor that placing
  // can write to usernameCaret_. From here on it follows the caret for the next rebuild.
  QObject::connect(field, &QLineEdit::cursorPositionChanged, field,
                   [this](int, int now) { usernameCaret_ = now; });
  // textEdited fires for the user's own edits and not for setText, so putting corrected text back
  // below does not run this handler again.
  QObject::connect(field, &QLineEdit::textEdited, field, [this, field](const QString& text) {
    // The caret before the edit is not known here, so the old draft goes to the formatter with its
    // caret at the end.
    const tolm::TextEditingValue before = tolm::TextEditingValue::withCaret(usernameDraft_, usernameDraft_.size());
    const tolm::TextEditingValue edited = tolm::TextEditingValue::withCaret(text, field->cursorPosition());
    const tolm::TextEditingValue kept = apputil::DisplayNameInputFormatter::formatEditUpdate(before, edited);
    // The field is written only if the formatter changed something: setText drops the undo history
    // and moves the caret to the end, which would get in the way at every key. The caret is then
    // set to where the formatter left it, at least 0.
    if (kept.text != text) {
      field->setText(kept.text);
      field->setCursorPosition(std::max(0, kept.selectionExtent));
    }
    usernameDraft_ = kept.text;
    // Save is enabled or disabled at build time, so each edit needs a rebuild. It is queued
    // because this handler runs inside the very field that the rebuild replaces.
    scheduleRebuild();
  });
  // Enter never saves; Escape leaves edit mode.
  field->installEventFilter(this);
  lineLayout->addWidget(field, 2);
  column->addWidget(line);
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 10);
  buttonRow->addStretch(1);
  QWidget* pair = appui::dialogButtonSet(
      "pair-end",
      {{QStringLiteral("account.username.cancel"), i18n::tr(QStringLiteral("cancel")), tolm::MButtonStatus::normal},
       {QStringLiteral("account.username.save"), i18n::tr(QStringLiteral("save")),
        canSaveUsername() ? tolm::MButtonStatus::normal : tolm::MButtonStatus::disabled}},
      [this](int index) {
        // The index follows the button list above: 0 is cancel, 1 is save.
        if (index == 0) {
          discardUsernameDraft();
        } else {
          auto started = saveUsername();
        }
      });
  buttonRow->addWidget(pair);
  column->addWidget(buttons);
  // The editor is no MListRow, so it draws its divider itself, as a widget one pixel high filled
  // with its palette's window colour.
  if (divider) {
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, theme::color("color.semantic.type_border_color.assist", QColor(0xE5, 0xE6, 0xEB)));
    rule->setPalette(palette);
    column->addWidget(rule);
  }
  return holder;
}

// Sees the keys of the current name field before the field does. A field from an earlier build no
// longer equals usernameField_, so its keys pass through to the base class.
bool CommonAccountSettingWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == usernameField_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      cancelEditUsername();
      return true;
    }
    // Enter never saves: only the buttons end editing.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return BaseView::eventFilter(watched, event);
}

// Ignored while an edit is open or being saved, so a second tap cannot reset the draft.
void CommonAccountSettingWidget::beginEditUsername(const QString& name) {
  if (isEditingUsername_ || isSavingUsername_) return;
  isEditingUsername_ = true;
  // Draft and caret must be set before buildSections, since buildUsernameRow reads both for the
  // new field.
  usernameDraft_ = name;
  usernameCaret_ = static_cast<int>(name.size());
  buildSections();
  // The new field is shown only on the loop's next turn, so the focus is given then. By that time
  // the page may be gone or the edit over, hence the three tests.
  kit::post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock() || !isMounted() || !usernameField_) return;
    usernameField_->setFocus(Qt::OtherFocusReason);
    usernameField_->setCursorPosition(usernameField_->text().size());
  });
}

// Leaves edit mode without saving. The draft text itself stays in usernameDraft_, which does no
// harm: currentUsernameDraft ignores it outside edit mode and beginEditUsername overwrites it.
void CommonAccountSettingWidget::discardUsernameDraft() {
  // Asked first, as clearFocus and the rebuild both change where the focus is.
  const bool keyboardHere = kit::focusIsWithinOrNowhere(this);
  isEditingUsername_ = false;
  isSavingUsername_ = false;
  if (usernameField_) usernameField_->clearFocus();
  buildSections();
  if (keyboardHere) focusUsernameEdit();
}

// Expects the display row to exist, so callers leave edit mode and rebuild first. When the name
// may not be edited the control is disabled and the focus is not moved.
void CommonAccountSettingWidget::focusUsernameEdit() {
  // The edit ended: the control that opened it has the keyboard again.
  if (usernameEdit_ && usernameEdit_->isEnabled()) usernameEdit_->setFocus(Qt::OtherFocusReason);
}

void CommonAccountSettingWidget::cancelEditUsername() {
  if (isEditingUsername_) discardUsernameDraft();
}

// Empty outside edit mode, whatever usernameDraft_ still holds from an earlier edit.
QString CommonAccountSettingWidget::currentUsernameDraft() const {
  return isEditingUsername_ ? usernameDraft_.trimmed() : QString();
}

// Both names are compared trimmed. With "Ann" stored, " Ann " and a draft of blanks cannot be
// saved, while "Anna" can. No save may start while another is running.
bool CommonAccountSettingWidget::canSaveUsername() const {
  if (isSavingUsername_) return false;
  const QString typed = currentUsernameDraft();
  UserModel* model = controller() != nullptr ? controller()->userModel() : nullptr;
  const QString current = model != nullptr ? model->userName.value().trimmed() : QString();
  return !typed.isEmpty() && typed != current;
}

// Adds the focus handling around confirmEditUsername. After success the display row is already
// built and its edit control takes the keyboard; after a refusal the editor is still open and gets
// it back.
kit::Task<void> CommonAccountSettingWidget::saveUsername() {
  UserModel* model = controller()->userModel();
  const QString current = model != nullptr ? model->userName.value().trimmed() : QString();
  std::weak_ptr<bool> alive = alive_;
  // Taken before the await, because the rebuilds and the overlay inside it move the focus.
  const bool keyboardHere = kit::focusIsWithinOrNowhere(this);
  const bool saved = co_await confirmEditUsername(current, currentUsernameDraft());
  if (saved && alive.lock() && isMounted()) {
    if (usernameField_) usernameField_->clearFocus();
    if (keyboardHere) focusUsernameEdit();
  } else if (keyboardHere && alive.lock() && isMounted() && isEditingUsername_) {
    // A refused name stays in its editor with the keyboard, to be changed; after the
    // loading overlay has handed the focus back.
    kit::post([this, alive] {
      if (!alive.lock() || !isMounted() || !usernameField_) return;
      usernameField_->setFocus(Qt::OtherFocusReason);
    });
  }
}

// Picks the most specific text there is: first one known for the error code, then the slow network
// text for a connection error, then the message passed through the translator, and last a general
// failure. A message of blanks counts as none.
QString CommonAccountSettingWidget::renameFailureText(const ApiResult<bool>& result) {
  const QString byCode = errors::findErrorMessageByCode(result.errorCode);
  if (!byCode.isEmpty()) return byCode;
  const QString message = result.message.value_or(QString()).trimmed();
  if (message.contains(QLatin1String("Error connecting"))) return i18n::tr(QStringLiteral("networkSlowRetryLater"));
  if (!message.isEmpty()) return i18n::tr(message);
  return i18n::tr(QStringLiteral("renameFailed"));
}

// Returns true only if the rename succeeded and the page is still mounted. The typed name is
// trimmed here, but currentName is compared as given, so the caller has to pass it trimmed.
kit::Task<bool> CommonAccountSettingWidget::confirmEditUsername(QString currentName, QString typedName) {
  const QString typed = typedName.trimmed();
  if (isSavingUsername_ || typed.isEmpty() || typed == currentName) co_return false;
  // Set before the await, so a second save returns at the test above; the rebuild then shows the
  // Save button disabled.
  isSavingUsername_ = true;
  buildSections();
  appui::LoadingOverlay::show();
  std::weak_ptr<bool> alive = alive_;
  // Holds the controller through the await, since the page that owns it may close in the meantime.
  std::shared_ptr<CommonAccountSettingController> keep =
      std::static_pointer_cast<CommonAccountSettingController>(controllerPointer());
  ApiResult<bool> result = co_await keep->renameUsernameWithResult(typed);
  // Comes before the alive test, so the overlay also goes away when the page was closed during the
  // request.
  appui::LoadingOverlay::hide();
  if (!alive.lock() || !isMounted()) co_return false;
  isSavingUsername_ = false;
  // A refusal leaves edit mode on with the draft untouched, so the user can correct it and try
  // again.
  if (result.isSuccess) isEditingUsername_ = false;
  buildSections();
  const QString text = result.isSuccess ? i18n::tr(QStringLiteral("renameSuccess")) : renameFailureText(result);
  const bool ok = result.isSuccess;
  // After the rebuild that leaves edit mode.
  kit::post([text, ok] {
    // Works on copied values alone and touches no member, so it needs no alive test.
    if (ok) {
      appui::showFeedbackNormalToast(text, QString::fromLatin1(kSuccessToast));
    } else {
      appui::showFeedbackErrorToast(text, QString::fromLatin1(kErrorToast));
    }
  });
  co_return ok;
}

void CommonAccountSettingWidget::openPasswordDialog() { auto shown = AccountPasswordDialog::show(this); }

// ---- Binding section

QString CommonAccountSettingWidget::displayPhone() const {
  UserModel* model = controller() != nullptr ? controller()->userModel() : nullptr;
  if (model == nullptr) return {};
  QString number = model->mfaMethods.value().phone.trimmed();
  if (number.isEmpty()) return {};
  QString code = model->phoneCountryCode.value().trimmed();
  // A number that starts with + is taken as complete. Otherwise the country code goes in front,
  // given a + if it lacks one: code "1" and number "5551234" make "+1 5551234". Without a code the
  // number stays as it is.
  if (!code.isEmpty() && !number.startsWith(u'+')) {
    if (!code.startsWith(u'+')) code.prepend(u'+');
    number = code + u' ' + number;
  }
  // Masking comes last and so works on the whole text, country code included.
  return apputil::PrivacyUtils::hidePhoneNumber(number);
}

QString CommonAccountSettingWidget::displayEmail() const {
  UserModel* model = controller() != nullptr ? controller()->userModel() : nullptr;
  return model != nullptr ? apputil::PrivacyUtils::hideEmail(model->mfaMethods.value().email) : QString();
}

// One table drives the five binding rows. Bound state and texts are fixed at build time, while the
// actions ask for the controller again when tapped. The MFA item, and the zero-log item if
// allowed, follow in the same card.
QWidget* CommonAccountSettingWidget::buildBindingSection() {
  CommonAccountSettingController& c = *controller();
  struct Row {
    const char* name;
    const char* labelKey;
    bool shown;
    bool bound;
    QString boundText;
    // Named after the state the row is in, not after the outcome: onBound is what a tap does while
    // bound, namely ask to unbind, and onUnbound starts the binding.
    ActionCallback onBound;
    ActionCallback onUnbound;
    // Null for the rows that bind in a dialog. Apple and Google bind from this page, so their rows
    // show the wait.
    kit::Observable<bool>* loading;
  };
  const Row rows[] = {
      {"phone", "phone", offered(X::phoneCode), c.hasPhone(), displayPhone(), [this] { controller()->requestUnbindPhone(); },
       [this] { openBindDialog(static_cast<int>(CommonAccountSettingDialogType::bindPhone)); }, nullptr},
      {"email", "email", offered(X::emailCode), c.hasEmail(), displayEmail(), [this] { controller()->requestUnbindEmail(); },
       [this] { openBindDialog(static_cast<int>(CommonAccountSettingDialogType::bindEmail)); }, nullptr},
      {"totp", "totp", true, c.hasTotp(), i18n::tr(QStringLiteral("binded")), [this] { controller()->requestUnbindTotp(); },
       [this] { openBindDialog(static_cast<int>(CommonAccountSettingDialogType::bindTotp)); }, nullptr},
      {"apple", "apple", offered(X::apple), c.hasApple(), i18n::tr(QStringLiteral("binded")),
       [this] { controller()->requestUnbindApple(); }, [this] { auto started = bindApple(); }, &appleBindLoading},
      {"google", "google", offered(X::google), c.hasGoogle(), i18n::tr(QStringLiteral("binded")),
       [this] { controller()->requestUnbindGoogle(); }, [this] { auto started = bindGoogle(); }, &googleBindLoading},
  };
  QList<QVariantMap> maps;
  for (const Row& row : rows) {
    // Skips methods the config does not offer, even if the user has one bound. The totp row does
    // not depend on the config.
    if (!row.shown) continue;
    const QString base = QStringLiteral("account.") + QLatin1String(row.name);
    QVariantMap map;
    map[QStringLiteral("label")] = i18n::tr(QLatin1String(row.labelKey));
    map[QStringLiteral("actionText")] = row.bound ? row.boundText : i18n::tr(QStringLiteral("unbound"));
    if (row.bound) {
      map[QStringLiteral("actionTextStyle")] = QVariant::fromValue(ActionTextStyle{auxiliary(), bodySize(), QFont::Normal});
    }
    map[QStringLiteral("onActionPressed")] = QVariant::fromValue(row.bound ? row.onBound : row.onUnbound);
    // Set on the last row too, because the MFA item comes directly below it.
    map[QStringLiteral("showDivider")] = true;
    // Points to a flag on this widget and not on the row, so an attempt in progress still shows
    // after a rebuild.
    if (row.loading != nullptr) map[QStringLiteral("isLoadingKey")] = QVariant::fromValue(row.loading);
    map[QStringLiteral("rowSemanticIdentifier")] = base + QStringLiteral(".row");
    map[QStringLiteral("actionSemanticIdentifier")] = base + QStringLiteral(".value");
    // The identifier changes with the state: account.phone.unbind.entry when bound,
    // account.phone.bind.entry when not.
    map[QStringLiteral("actionTapSemanticIdentifier")] =
        base + (row.bound ? QStringLiteral(".unbind.entry") : QStringLiteral(".bind.entry"));
    maps << map;
  }
  QWidget* box = card(Qt::white, config_.sectionPadding);
  box->layout()->addWidget(new PersonalCenter(maps));
  box->layout()->addWidget(buildMfaSettingsItem());
  if (UserModel* model = c.userModel(); model != nullptr && model->allowZeroLog.value()) {
    box->layout()->addWidget(buildZeroLogSettingsItem());
  }
  return box;
}

// Takes a CommonAccountSettingDialogType as its number. The cast back is unchecked, so callers
// must pass one of its values.
void CommonAccountSettingWidget::openBindDialog(int type) {
  auto shown = CommonAccountSettingDialog::show(this, static_cast<CommonAccountSettingDialogType>(type));
}

// ---- Apple and Google

void CommonAccountSettingWidget::showBindCancelDialog(std::function<void()> onCancel, const QString& title) {
  // Shows the wait with a single Cancel button. Neither the barrier nor going back closes it, so
  // it ends through that button or through dismissBindCancelDialog.
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("account.bind.wait"));
  box->setFixedWidth(appui::DialogWidthUtil::resolveStandardDialogWidth(this));
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("#account\\.bind\\.wait { background: white; border-radius: 16px; }"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 30, 24, 20);
  column->setSpacing(0);
  auto* text = new QLabel(title);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  QFont font = text->font();
  font.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.sectionTitle", 16)));
  font.setWeight(QFont::Medium);
  text->setFont(font);
  column->addWidget(text);
  column->addSpacing(30);
  // Turns null if the box is deleted, so the handler can tell whether there is still a dialog to
  // close after onCancel has run.
  QPointer<QWidget> self(box);
  column->addWidget(appui::dialogButtonSet(
      "secondary-outline",
      {{QStringLiteral("account.bind.wait.cancel"), i18n::tr(QStringLiteral("cancel")), tolm::MButtonStatus::normal}},
      [this, self, onCancel](int) {
        if (onCancel) onCancel();
        // Forgets the dialog only if it is still the current one; another attempt may have put up
        // its own by now.
        if (bindCancelDialog_ == self) bindCancelDialog_ = nullptr;
        if (self) appui::closeEnclosingDialog(self, QVariant());
      }));
  bindCancelDialog_ = box;
  auto shown = appui::showMModal([box](QWidget*) -> QWidget* { return box; }, this,
                                 {.barrierDismissible = false, .canPop = false});
}

// The member is cleared before closing, so anything that the closing sets off finds no dialog to
// close again. With none open this does nothing.
void CommonAccountSettingWidget::dismissBindCancelDialog() {
  QPointer<QWidget> dialog = bindCancelDialog_;
  bindCancelDialog_ = nullptr;
  if (dialog) appui::closeEnclosingDialog(dialog, QVariant());
}

kit::Task<void> CommonAccountSettingWidget::bindGoogle() {
  auto run = runBind(Provider::google);
  co_await run;
}

kit::Task<void> CommonAccountSettingWidget::bindApple() {
  auto run = runBind(Provider::apple);
  co_await run;
}

// Runs one binding for either provider. Each has its own busy flag and its own counter, so Apple
// and Google do not block each other, while a second tap on the same provider returns early. The
// counter tells whether a result still belongs to the attempt in progress; a cancelled attempt
// ends without a toast.
kit::Task<void> CommonAccountSettingWidget::runBind(Provider provider) {
  const bool google = provider == Provider::google;
  CommonAccountSettingController& c = *controller();
  // Already bound, the same entry asks to unbind instead.
  if (google ? c.hasGoogle() : c.hasApple()) {
    google ? c.requestUnbindGoogle() : c.requestUnbindApple();
    co_return;
  }
  kit::Observable<bool>& loading = google ? googleBindLoading : appleBindLoading;
  int& generation = google ? googleBindGeneration_ : appleBindGeneration_;
  if (loading.value()) co_return;
  // The number this attempt goes by. With the counter at 4 it becomes 5; Cancel raises it to 6 and
  // a retry to 7, so a late answer to attempt 5 no longer matches and is dropped.
  const int attempt = ++generation;
  loading.set(true);
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<UserService> service = kit::Locator::instance().find<UserService>();
  showBindCancelDialog(
      [this, alive, google, attempt, service] {
        // The service is told before the alive test, as cancelling the attempt there needs nothing
        // from this widget; the bookkeeping after it does.
        if (service) google ? service->cancelGoogleBindAttempt() : service->cancelAppleBindAttempt();
        if (!alive.lock()) return;
        int& current = google ? googleBindGeneration_ : appleBindGeneration_;
        // Raising the counter is what disowns the attempt: the answer that still comes in will not
        // match it. Clearing the flag lets the user start over at once, without waiting for that
        // answer.
        if (current == attempt) {
          ++current;
          (google ? googleBindLoading : appleBindLoading).set(false);
        }
      },
      i18n::tr(google ? QStringLiteral("googleBinding") : QStringLiteral("appleBinding")));
  UserModel* model = c.userModel();
  // Remembered before the call, to be compared with the model's state after it.
  const bool boundBefore = model != nullptr && (google ? model->googleBound.value() : model->appleBound.value());
  std::shared_ptr<CommonAccountSettingController> keep =
      std::static_pointer_cast<CommonAccountSettingController>(controllerPointer());
  // Keeps the model alive through the await, so that its bound flag can be read afterwards.
  std::shared_ptr<UserModel> keepModel = kit::Locator::instance().find<UserModel>();
  // Ends the wait: clears the busy flag and closes the dialog, unless Cancel or a newer attempt
  // has moved the counter on. It uses members, so call it only while the widget is alive.
  auto finish = [this, google, attempt] {
    int& current = google ? googleBindGeneration_ : appleBindGeneration_;
    if (current != attempt) return;
    (google ? googleBindLoading : appleBindLoading).set(false);
    dismissBindCancelDialog();
  };
  ApiResult<bool> result;
  // A failure by exception must end the wait as well. Otherwise the busy flag would stay set,
  // every later attempt would return early, and the dialog would remain open. The exception then
  // travels on to the caller.
  try {
    auto call = google ? keep->bindGoogle() : keep->bindApple();
    result = co_await call;
  } catch (...) {
    if (alive.lock()) finish();
    throw;
  }
  // Alive but no longer mounted: the wait is still cleaned up, but no toast is shown.
  if (!alive.lock() || !isMounted()) {
    if (alive.lock()) finish();
    co_return;
  }
  // Cancelled meanwhile. The Cancel handler has already cleared the flag, and a newer attempt may
  // own it by now, so nothing is touched.
  if ((google ? googleBindGeneration_ : appleBindGeneration_) != attempt) co_return;
  QString errorText;
  bool success = false;
  if (result.isSuccess) {
    const bool boundNow = keepModel && (google ? keepModel->googleBound.value() : keepModel->appleBound.value());
    // The success toast needs a real change in the model, from unbound before to bound now. A
    // successful result without that change ends quietly.
    success = !boundBefore && boundNow;
  } else {
    const QString reason = result.reason.value_or(QString());
    // Tested before the error code, so that this text is shown even when the result carries a code
    // as well.
    if (google && reason == QLatin1String("google_service_unavailable")) {
      errorText = i18n::tr(QStringLiteral("googleServiceUnavailable"));
    } else if (reason == QLatin1String("canceled") || reason == QLatin1String("in_progress") ||
               result.errorCode.has_value()) {
      // Cancellations are silent; the manager's error was shown by the call layer.
    } else {
      errorText = i18n::tr(QStringLiteral("bindFailed"));
    }
  }
  finish();
  if (success) appui::showFeedbackNormalToast(i18n::tr(QStringLiteral("bindSuccess")), QString::fromLatin1(kSuccessToast));
  if (!errorText.isEmpty()) appui::showFeedbackErrorToast(errorText, QString::fromLatin1(kErrorToast));
}

// ---- Dialog requests

void CommonAccountSettingWidget::handleCommonShowDialog(const QVariant& data1, const QVariant& data2) {
  if (!isMounted()) return;
  // The type of data1 decides: a map asks for a confirmation or another dialog, a string that is
  // not blank for a plain acknowledgement. Anything else is ignored.
  if (data1.metaType() == QMetaType::fromType<QVariantMap>()) {
    const QVariantMap payload = data1.toMap();
    const QString action = payload.value(QStringLiteral("action")).toString();
    // The key "dialog" takes precedence over "type" when both are present.
    const QVariant typeValue =
        payload.contains(QStringLiteral("dialog")) ? payload.value(QStringLiteral("dialog")) : payload.value(QStringLiteral("type"));
    const auto type = appbase::commonShowDialogTypeFrom(typeValue);
    // Only an unbind question that carries an action is handled here, because the action must go
    // back to the controller after a yes. Other maps go to showDifferDialog.
    if (!action.isEmpty() && type == appbase::CommonShowDialogType::confirmUnbind) {
      const QString title = payload.value(QStringLiteral("title")).toString();
      // Held weakly while the question is open: if the controller is gone when the answer comes,
      // nothing is unbound.
      std::weak_ptr<CommonAccountSettingController> weak =
          std::static_pointer_cast<CommonAccountSettingController>(controllerPointer());
      // The coroutine lambda captures nothing and gets everything as parameters, which are copied
      // into its frame. Captures would live in the temporary lambda, which is gone at the end of
      // this statement while the dialog is still open. The barrier argument counts only if it is a
      // real bool; toBool alone would also accept 1 or "true".
      auto shown = [](QWidget* context, QString message, QString title, bool barrier,
                      std::weak_ptr<CommonAccountSettingController> weak, QString action) -> kit::Task<void> {
        const std::optional<bool> answer = co_await appui::NoticeDialog::show(
            context, message, title,
            {.type = appui::NoticeType::warning,
             .showIcon = true,
             .barrierDismissible = barrier,
             .semanticIdentifier = QStringLiteral("account.unbind.dialog"),
             .messageSemanticIdentifier = QStringLiteral("account.unbind.dialog.message"),
             .cancelSemanticIdentifier = QStringLiteral("account.unbind.cancel"),
             .confirmSemanticIdentifier = QStringLiteral("account.unbind.confirm")});
        // Only an explicit yes goes on; a dialog closed without an answer gives an empty optional
        // and changes nothing.
        if (answer != std::optional<bool>(true)) co_return;
        if (auto controller = weak.lock()) co_await controller->handleConfirmedAction(action);
      }(this, payload.value(QStringLiteral("message")).toString(), title.isEmpty() ? QStringLiteral("unbind") : title,
        payload.value(QStringLiteral("barrierDismissible")).toBool() &&
            payload.value(QStringLiteral("barrierDismissible")).metaType() == QMetaType::fromType<bool>(),
        weak, action);
      return;
    }
    showDifferDialog(payload);
    return;
  }
  if (data1.metaType() == QMetaType::fromType<QString>() && !data1.toString().trimmed().isEmpty()) {
    showAcknowledgeDialog(appui::isExactlyTrue(data2), data1.toString().trimmed());
  }
}

// ---- MFA and zero-log

QWidget* CommonAccountSettingWidget::buildMfaSettingsItem() {
  // Without a model the switch is drawn off and locked. Locked, it shows the model's state but
  // answers a tap with an explanation.
  UserModel* model = controller()->userModel();
  const bool locked = model == nullptr || !model->allowUpdateMfa.value();
  const bool on = model != nullptr && model->mfaEnabled.value();
  auto* slot = new SwitchSlot(
      on, locked, isTogglingMfa_, QStringLiteral("account.mfa.switch"), i18n::tr(QStringLiteral("multiVerify")),
      [this](bool value) { auto started = handleMfaSwitchChanged(value); }, [this] { handleMfaLockedTap(); });
  tolm::MListRowProps props;
  props.labText = i18n::tr(QStringLiteral("multiVerify")).toStdString();
  props.rightSlot = slot;
  // The same condition that adds the zero-log row in buildBindingSection, so the divider appears
  // only if a row follows. Change the two together.
  props.showDivider = model != nullptr && model->allowZeroLog.value();
  props.semanticIdentifier = "account.mfa.row";
  return new tolm::MListRow(std::move(props));
}

void CommonAccountSettingWidget::handleMfaLockedTap() {
  // The explanation follows what the locked switch shows: on cannot be turned off, off cannot be turned on.
  UserModel* model = controller()->userModel();
  const bool on = model != nullptr && model->mfaEnabled.value();
  const QString message = on ? QStringLiteral("cannotDisable") : QStringLiteral("cannotEnableMfa");
  auto shown = appui::NoticeDialog::show(this, message, QStringLiteral("operationFailed"),
                                         {.type = appui::NoticeType::error,
                                          .confirmText = QStringLiteral("know"),
                                          .semanticIdentifier = QStringLiteral("account.warning.dialog"),
                                          .messageSemanticIdentifier = QStringLiteral("account.warning.dialog.message")});
}

// True only for an explicit yes; closing the dialog without an answer counts as no.
kit::Task<bool> CommonAccountSettingWidget::confirmEnableMfa() {
  const std::optional<bool> answer = co_await appui::NoticeDialog::show(
      this, QStringLiteral("mfaEnableConfirmDesc"), QStringLiteral("mfaEnableConfirmTitle"),
      {.type = appui::NoticeType::warning,
       .semanticIdentifier = QStringLiteral("account.mfa.enable.dialog"),
       .cancelSemanticIdentifier = QStringLiteral("account.mfa.enable.cancel"),
       .confirmSemanticIdentifier = QStringLiteral("account.mfa.enable.confirm")});
  co_return answer == std::optional<bool>(true);
}

// Only turning on asks first; turning off goes straight to the request. After the request the
// switch is drawn again from mfaEnabled, so a change that did not take effect falls back to the
// old position by itself.
kit::Task<void> CommonAccountSettingWidget::handleMfaSwitchChanged(bool on) {
  if (isTogglingMfa_) co_return;
  std::weak_ptr<bool> alive = alive_;
  if (on) {
    const bool confirmed = co_await confirmEnableMfa();
    if (!confirmed || !alive.lock()) co_return;
  }
  // Taken after the question, when the widget is known to be alive, and held so that the
  // controller outlasts the request.
  std::shared_ptr<CommonAccountSettingController> keep =
      std::static_pointer_cast<CommonAccountSettingController>(controllerPointer());
  // Read before the rebuild and the overlay, both of which take the focus from the switch.
  const QString keyboardOn = keyboardIdentifierIn(this);
  isTogglingMfa_ = true;
  buildSections();
  appui::LoadingOverlay::show();
  try {
    co_await keep->requestToggleMfa(on);
  } catch (...) {
    // Hidden before the alive test on both paths, because the overlay must go even if the page has
    // closed. The flag and the rows are then reset as after a normal end, and the exception goes
    // on to the caller.
    appui::LoadingOverlay::hide();
    if (alive.lock() && isMounted()) {
      isTogglingMfa_ = false;
      buildSections();
      giveKeyboardBack(this, keyboardOn);
    }
    throw;
  }
  appui::LoadingOverlay::hide();
  if (alive.lock() && isMounted()) {
    isTogglingMfa_ = false;
    buildSections();
    giveKeyboardBack(this, keyboardOn);
  }
}

QWidget* CommonAccountSettingWidget::buildZeroLogSettingsItem() {
  UserModel* model = controller()->userModel();
  const bool on = model != nullptr && model->zeroLogEnabled.value();
  // Not locked in any state, since the row is built only when the model allows it; hence the empty
  // locked action.
  auto* slot = new SwitchSlot(
      on, false, isTogglingZeroLog_, QStringLiteral("account.zero_log.switch"), i18n::tr(QStringLiteral("zeroLogMode")),
      [this](bool value) { auto started = handleZeroLogSwitchChanged(value); }, {});
  tolm::MListRowProps props;
  props.labText = i18n::tr(QStringLiteral("zeroLogMode")).toStdString();
  props.rightSlot = slot;
  props.showDivider = false;
  props.semanticIdentifier = "account.zero_log.row";
  return new tolm::MListRow(std::move(props));
}

// Takes the same course as handleMfaSwitchChanged, but with a flag of its own, so each switch is
// blocked only by its own request.
kit::Task<void> CommonAccountSettingWidget::handleZeroLogSwitchChanged(bool on) {
  if (isTogglingZeroLog_) co_return;
  std::weak_ptr<bool> alive = alive_;
  if (on) {
    const std::optional<bool> answer = co_await appui::NoticeDialog::show(
        this, QStringLiteral("zeroLogEnableConfirmDesc"), QStringLiteral("zeroLogEnableConfirmTitle"),
        {.type = appui::NoticeType::warning,
         .semanticIdentifier = QStringLiteral("account.zero_log.enable.dialog"),
         .cancelSemanticIdentifier = QStringLiteral("account.zero_log.enable.cancel"),
         .confirmSemanticIdentifier = QStringLiteral("account.zero_log.enable.confirm")});
    // The page can close while the question is open, so a yes counts only if the widget still
    // exists.
    if (answer != std::optional<bool>(true) || !alive.lock()) co_return;
  }
  std::shared_ptr<CommonAccountSettingController> keep =
      std::static_pointer_cast<CommonAccountSettingController>(controllerPointer());
  const QString keyboardOn = keyboardIdentifierIn(this);
  isTogglingZeroLog_ = true;
  buildSections();
  appui::LoadingOverlay::show();
  try {
    // The model and not the value asked for decides what the switch shows afterwards: the rebuild
    // below reads zeroLogEnabled again.
    co_await keep->requestToggleZeroLog(on);
  } catch (...) {
    appui::LoadingOverlay::hide();
    if (alive.lock() && isMounted()) {
      isTogglingZeroLog_ = false;
      buildSections();
      giveKeyboardBack(this, keyboardOn);
    }
    throw;
  }
  appui::LoadingOverlay::hide();
  if (alive.lock() && isMounted()) {
    isTogglingZeroLog_ = false;
    buildSections();
    giveKeyboardBack(this, keyboardOn);
  }
}

// ---- Deletion

QWidget* CommonAccountSettingWidget::buildBottomDeactivateAccountButton() {
  // The deletion entry for the slot below the scroll area, built only if the model allows
  // deletion. While a deletion runs it is disabled, and its handler tests the flag as well.
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 8, 0, 8);
  QWidget* button = textButtons(
      dangerTextVariant(),
      {{QStringLiteral("account.deactivate.entry"), i18n::tr(QStringLiteral("deactivateAccount")),
        tolm::MButtonStatus::normal}},
      [this](int) {
        if (!isDeactivating_) auto shown = showDeactivateAccountDialog();
      });
  button->setEnabled(!isDeactivating_);
  row->addWidget(button);
  return holder;
}

QWidget* CommonAccountSettingWidget::buildDeactivateAccountSection() {
  QWidget* box = card(Qt::white, config_.sectionPadding);
  // Adds a second rule for the same selector. The two set different properties and so combine: the
  // background and the rounded corners from card() stay.
  box->setStyleSheet(box->styleSheet() +
                     QStringLiteral("#account\\.section { border: 1px solid #E5E6EB; }"));
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(0, 14, 0, 14);
  row->setSpacing(8);
  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* title = new QLabel(i18n::tr(QStringLiteral("accountDeactivation")));
  QFont titleFont = title->font();
  titleFont.setPixelSize(bodySize());
  title->setFont(titleFont);
  column->addWidget(title);
  auto* text = new QLabel(i18n::tr(QStringLiteral("webDeactivateDescription")));
  text->setWordWrap(true);
  QFont textFont = text->font();
  textFont.setPixelSize(12);
  text->setFont(textFont);
  QPalette palette = text->palette();
  // Black with an alpha of 64 out of 255, about a quarter opaque.
  palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 64));
  text->setPalette(palette);
  column->addWidget(text);
  row->addWidget(texts, 1);
  row->addWidget(appui::dialogButtonSet(
      "secondary-outline-h36",
      {{QStringLiteral("account.deactivate.entry"), i18n::tr(QStringLiteral("deactivate")),
        isDeactivating_ ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal}},
      [this](int) {
        if (!isDeactivating_) auto shown = showDeactivateAccountDialog();
      }));
  box->layout()->addWidget(inner);
  return box;
}

// Asks first and sends nothing itself. Clicking beside the dialog does not close it, and only an
// explicit yes on a page that still exists goes on to the deletion.
kit::Task<void> CommonAccountSettingWidget::showDeactivateAccountDialog() {
  std::weak_ptr<bool> alive = alive_;
  const std::optional<bool> answer = co_await appui::DeleteAccountDialog::show(
      this, QStringLiteral("deactivateDescription"), QStringLiteral("deactivateAccount"),
      {.type = appui::DeleteAccountType::warning,
       .warningInfo = QStringLiteral("deactivateDesWarning"),
       .barrierDismissible = false,
       .semanticIdentifier = QStringLiteral("account.deactivate.dialog"),
       .cancelSemanticIdentifier = QStringLiteral("account.deactivate.cancel"),
       .confirmSemanticIdentifier = QStringLiteral("account.deactivate.confirm")});
  if (answer != std::optional<bool>(true) || !alive.lock()) co_return;
  co_await performDeactivateAccount();
}

kit::Task<void> CommonAccountSettingWidget::performDeactivateAccount() {
  // Tested again here because the flag is set only after the question: two dialogs opened before
  // either is answered must not lead to two requests.
  if (isDeactivating_) co_return;
  std::shared_ptr<UserService> service = kit::Locator::instance().find<UserService>();
  std::weak_ptr<bool> alive = alive_;
  isDeactivating_ = true;
  buildSections();
  appui::LoadingOverlay::show();
  // Shared by the normal and the failing end. The overlay is hidden in any case; the flag and the
  // rows are reset only on a page still there, as the logout may have closed it.
  auto clear = [this, alive] {
    appui::LoadingOverlay::hide();
    if (alive.lock() && isMounted()) {
      isDeactivating_ = false;
      buildSections();
    }
  };
  try {
    // Stays false when there is no service, so the logout is skipped and just the busy state is
    // undone.
    bool deleted = false;
    if (service) {
      const auto result = co_await service->userDelete();
      // The second half of the pair tells whether the account was deleted. Without that the user
      // stays logged in.
      deleted = result.second;
    }
    if (deleted) {
      // No logout request: the account is gone at the manager.
      co_await BaseLogoutHandler::logout(LogoutReason::deleteAccount, LogoutType::deleteAccount);
    }
  } catch (...) {
    // Reached for a failure in the deletion or in the logout after it, so the page does not stay
    // blocked by either.
    clear();
    throw;
  }
  clear();
}

}  // namespace app
