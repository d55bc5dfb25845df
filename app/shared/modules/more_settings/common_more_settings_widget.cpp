/*
 * Builds the settings card and the logout button, and turns clicks and keys on them into
 * controller requests, a menu, a tip and dialogs. buildContent subscribes once, makes the scroll
 * area, the card and the logout row, then calls buildRows, which runs again when the address
 * visibility, the language value or the feedback switch changes; a new locale runs buildContent
 * again. Rows are thrown away and remade rather than patched, so keyboard focus is read before a
 * rebuild and given back after it. Menu, timer and logout callbacks hold a weak pointer to alive_,
 * which the destructor sets to false.
 */
#include "app/shared/modules/more_settings/common_more_settings_widget.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/focus_order.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/dialogs/popup_menu_overlay.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/more_settings/log_viewer_dialog.h"
#include "app/shared/modules/more_settings/manager_address_tip.h"
#include "app/component_kit/core/accessibility.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;

QColor auxiliaryColor() { return theme::color("color.semantic.type_fg.auxiliary", QColor(0x86, 0x90, 0x9C)); }

QWidget* arrowIcon() {
  return new CommonIconAsset(QStringLiteral("manager_arrow_right.png"), 14, 14, auxiliaryColor());
}

// The text is measured with the font set just before, and anything wider than 200 pixels is cut.
// The accessible name keeps the uncut text, so a screen reader still gets the whole value.
QLabel* valueText(const QString& text, const QString& semanticIdentifier) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.bodyText", 14)));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, auxiliaryColor());
  label->setPalette(palette);
  // One line, cut with an ellipsis when the row is narrow.
  label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, 200));
  label->setToolTip(QString());
  appui::setSemanticsIdentifier(label, semanticIdentifier);
  label->setAccessibleName(text);
  return label;
}

// Either part may be left out: a null value gives the arrow alone, and arrow = false gives the
// value alone. The stretch in front pushes what there is against the right edge.
QWidget* rightSide(QWidget* value, bool arrow) {
  auto* side = new QWidget;
  auto* layout = new QHBoxLayout(side);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addStretch(1);
  if (value != nullptr) layout->addWidget(value);
  if (arrow) layout->addWidget(arrowIcon());
  return side;
}

// Qt reports the main Return key and the keypad's Enter as two different keys, so both are listed.
bool isActivationKey(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
}

// Enter or Space on a focused row taps it, as a click does.
class KeyTap : public QObject {
 public:
  // The parent is the watched row, so the filter and the callback it holds go when the row goes.
  KeyTap(std::function<void()> onTap, QObject* parent) : QObject(parent), onTap_(std::move(onTap)) {}

 protected:
  // Returning true keeps the key from the row itself. A held key taps once: its auto-repeats are
  // swallowed without a call. With no callback the key passes on untouched.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isActivationKey(key) || !onTap_) return false;
    if (!key->isAutoRepeat()) onTap_();
    return true;
  }

 private:
  std::function<void()> onTap_;
};

// Starts a refresh of the memory log from today's file; a later refresh wins over
// an earlier one that ends after it began.
std::uint64_t& refreshGeneration() {
  // One counter for the whole process, so refreshes started from different screens also supersede
  // each other.
  static std::uint64_t generation = 0;
  return generation;
}

// The log is used again after two suspensions, so it has to outlive the coroutine.
kit::Task<void> refreshMemoryLog(MemoryLog* log) {
  // The number is taken before the first wait and compared after the last. If refresh 1 is still
  // reading when refresh 2 starts, the counter stands at 2, and refresh 1 drops its text instead
  // of writing over the newer one.
  const std::uint64_t mine = ++refreshGeneration();
  co_await logUtil().initFileLogging();
  const QString text = co_await logUtil().readCurrentLogFile();
  if (mine == refreshGeneration()) log->replace(text);
}

}  // namespace

// Sets only the page background and an empty layout without margins; buildContent later puts the
// content into that layout.
CommonMoreSettingsWidget::CommonMoreSettingsWidget(CommonMoreSettingsConfig config, QWidget* parent)
    : BaseView(parent), config_(std::move(config)) {
  appui::setSemanticsIdentifier(this, QStringLiteral("settings.module"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, config_.pageBackgroundColor);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

CommonMoreSettingsWidget::~CommonMoreSettingsWidget() {
  *alive_ = false;
  // The tip is a child of the window, not of this widget, so Qt would not delete it along with
  // this screen.
  hideManagerAddressTip();
  managerAddressHideTimer_.cancel();
  // The listeners capture this, so they are dropped before the members they use are gone.
  subscriptions_.clear();
}

std::shared_ptr<CommonMoreSettingsController> CommonMoreSettingsWidget::createController() {
  return std::make_shared<CommonMoreSettingsController>();
}

// Can run many times. The subscribed_ flag keeps the listeners to one set; without it each locale
// change would add another, and one change would then rebuild the rows several times.
void CommonMoreSettingsWidget::buildContent() {
  if (!subscribed_) {
    subscribed_ = true;
    addUiActionListener(appbase::UiActionType::commonOpenExternalUrl,
                        [this](const QVariant& d1, const QVariant& d2, const QVariant& d3) {
                          handleOpenExternalUrl(d1, d2, d3);
                        });
    // The parameter is generic because the observables carry different types, bool and QString.
    // The value is ignored, since buildRows reads the current state itself.
    auto rebuildRows = [this](const auto&) { buildRows(); };
    subscriptions_.push_back(controller()->shouldShowManagerAddress.listen(rebuildRows));
    subscriptions_.push_back(controller()->languageValue.listen(rebuildRows));
    if (ManagerConfig* config = ManagerConfig::instance()) {
      subscriptions_.push_back(config->feedbackEnabled.listen(rebuildRows));
    }
    if (auto service = AppVersionService::instance()) {
      // A new locale remakes the whole content, so the translated texts and the card colour are
      // looked up again.
      subscriptions_.push_back(service->uiLocale.listen([this](const QLocale&) { buildContent(); }));
    }
  }
  hideManagerAddressTip();
  if (content_ != nullptr) {
    // Hidden at once so that old and new content are not seen together, but deleted later, because
    // a rebuild can start inside a handler of a widget in the old content, such as a choice in the
    // language menu.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* scroll = new QScrollArea(content_);
  // A frame round the rows, which Tab visits themselves: no stop of its own.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport and the holder paint no background, so the page colour shows around the card.
  scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  card_ = new QWidget(holder);
  card_->setObjectName(QStringLiteral("settings.card"));
  // The dot in the object name is escaped because a bare one would start a class selector in a
  // style sheet. Selecting by name also keeps the background and radius off the widgets inside the
  // card.
  card_->setStyleSheet(QStringLiteral("#settings\\.card { background: %1; border-radius: %2px; }")
                           .arg(theme::color("color.semantic.type_bg.bg-default", Qt::white).name(QColor::HexArgb))
                           .arg(config_.cardRadius));
  card_->setAttribute(Qt::WA_StyledBackground);
  rows_ = new QVBoxLayout(card_);
  // The cast drops any fraction, so 12.5 becomes 12. The logout row uses the same number and stays
  // in line with the card's contents.
  const int inset = static_cast<int>(config_.cardHorizontalInset);
  rows_->setContentsMargins(inset, 0, inset, 0);
  rows_->setSpacing(0);
  holderLayout->addWidget(card_);
  // Takes up the spare height, so the card keeps its own height at the top when the rows do not
  // fill the view.
  holderLayout->addStretch(1);
  scroll->setWidget(holder);
  column->addWidget(scroll, 1);
  // The button keeps the rows' inset from the window's edges.
  auto* logout = new QWidget(content_);
  auto* logoutRow = new QHBoxLayout(logout);
  logoutRow->setContentsMargins(inset, 0, inset, 0);
  // Added beside the scroll area, not inside it, so the logout button stays in view while the rows
  // scroll.
  column->addWidget(logout);
  logout_ = logout;
  // Comes last because buildRows fills both rows_ and logout_, which must already point into the
  // new content.
  buildRows();
}

// Empties the card and makes each row again from the current state, then the dividers, the tab
// order and the logout button. It does nothing before the card exists or without a controller.
void CommonMoreSettingsWidget::buildRows() {
  if (rows_ == nullptr || controller() == nullptr) return;
  // Asked before the old rows are hidden, because hiding a focused widget takes its focus away.
  const bool languageHadFocus = languageDropdown_ && languageDropdown_->hasFocus();
  hideManagerAddressTip();
  // takeAt hands over the layout item but not the widget in it, so each is disposed of separately.
  // The widget goes through deleteLater because the rebuild may have been started from one of its
  // own events.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // The row callbacks keep this reference, so the controller has to outlive the rows.
  CommonMoreSettingsController& c = *controller();
  std::vector<QWidget*> rows;
  rows.push_back(buildClickableRow([&c] { c.requestAccountSecurity(); }, appui::translate("accountSecurity"),
                                   QStringLiteral("settings.account.entry")));
  rows.push_back(buildClickableRow([&c] { c.requestNetworkSpace(); }, appui::translate("networkSpace"),
                                   QStringLiteral("settings.network-space.entry")));
  rows.push_back(buildLanguageDropdown());
  if (c.shouldShowManagerAddress.value()) rows.push_back(buildManagerAddressRow());
  // The version row can be tapped but shows no arrow; its taps are only counted, by
  // handleVersionTap.
  rows.push_back(buildTolmSettingsItem(c.currentVersionText(), appui::translate("currentVersion"),
                                       QStringLiteral("settings.version.value"), std::nullopt, false,
                                       [this] { handleVersionTap(); }));
  const ManagerConfig* config = ManagerConfig::instance();
  // Without a ManagerConfig there is no feedback row, the same as when feedback is switched off.
  if (config != nullptr && config->feedbackEnabled.value()) {
    rows.push_back(buildClickableRow([&c] { c.requestFeedback(); }, appui::translate("feedbackAndSuggestions"),
                                     QStringLiteral("settings.feedback.entry")));
  }
  rows.push_back(buildClickableRow([&c] { c.openUserServiceAgreement(); }, c.userAgreementTitle(),
                                   QStringLiteral("settings.agreement.entry")));
  rows.push_back(buildClickableRow([&c] { c.openPrivacyPolicy(); }, appui::translate("privacyPolicyPage"),
                                   QStringLiteral("settings.privacy.entry")));
  // A divider goes before each row except the first, so hidden rows leave no double lines. With
  // both optional rows shown, 8 rows get 7 dividers and the card holds 15 widgets.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) rows_->addWidget(buildDividerColumn());
    rows_->addWidget(rows[i]);
  }
  // Tab order follows the rows, top to bottom.
  QWidget* previous = nullptr;
  // A separate loop after the rows are in the card, because setTabOrder needs both widgets in the
  // same window and a row has no parent until the layout takes it.
  for (QWidget* row : rows) {
    if (previous != nullptr) setTabOrder(previous, row);
    previous = row;
  }
  // The log-out button is made again after the rows, so Tab reaches it after them
  // (the window's focus chain follows the order controls are made in).
  if (logout_ != nullptr) {
    // The cast relies on buildContent having given this widget a QHBoxLayout.
    auto* line = static_cast<QHBoxLayout*>(logout_->layout());
    bool hadFocus = false;
    while (QLayoutItem* item = line->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        QWidget* focused = QApplication::focusWidget();
        // Checked before the hide below, which would move the focus away. The focus may be on the
        // old button or on something inside it; both count.
        hadFocus = hadFocus || (focused != nullptr && (focused == widget || widget->isAncestorOf(focused)));
        widget->hide();
        widget->deleteLater();
      }
      delete item;
    }
    QWidget* button = buildLogoutButton();
    line->addWidget(button);
    if (hadFocus) kit::focusEntry(button, Qt::OtherFocusReason);
  }
  // languageDropdown_ now points to the overlay just built, not to the one that had the focus.
  if (languageHadFocus && languageDropdown_) languageDropdown_->setFocus(Qt::TabFocusReason);
}

appui::MPopupMenuOverlay* CommonMoreSettingsWidget::languageDropdown() const { return languageDropdown_; }
ManagerAddressTip* CommonMoreSettingsWidget::managerAddressTip() const { return managerAddressTipEntry_; }

// Dividers are included, so rows sit at even positions: the language row, third in the card, is at
// index 4.
QList<QWidget*> CommonMoreSettingsWidget::cardChildren() const {
  QList<QWidget*> children;
  if (rows_ == nullptr) return children;
  for (int i = 0; i < rows_->count(); ++i) {
    if (QWidget* widget = rows_->itemAt(i)->widget()) children << widget;
  }
  return children;
}

// The key filter gets its own callback, apart from the one the row uses for clicks. StrongFocus
// lets both Tab and a click focus the row.
void CommonMoreSettingsWidget::makeKeyboardTappable(QWidget* row, std::function<void()> onTap) {
  tolm::setAccessibleKind(row, tolm::AccessibleKind::button, true);
  row->setFocusPolicy(Qt::StrongFocus);
  row->installEventFilter(new KeyTap(std::move(onTap), row));
  new tolm::FocusRing(row, row, 0);
}

QWidget* CommonMoreSettingsWidget::buildClickableRow(std::function<void()> onTap, const QString& label,
                                                     const QString& semanticIdentifier) {
  // The props take a copy of the callback for clicks; only afterwards is the original moved into
  // the key filter. The other way round, the row would get an empty callback.
  auto* row = new tolm::MListRow({.labText = label.toStdString(),
                                  .rightSlot = rightSide(nullptr, true),
                                  .showDivider = false,
                                  .semanticIdentifier = semanticIdentifier.toStdString(),
                                  .onTap = onTap});
  appui::setSemanticsIdentifier(row, semanticIdentifier);
  row->setCursor(Qt::PointingHandCursor);
  makeKeyboardTappable(row, std::move(onTap));
  return row;
}

// A row without onTap gets no focus, key handling or focus ring here. The language row relies on
// that, because the overlay around it takes over those parts.
QWidget* CommonMoreSettingsWidget::buildTolmSettingsItem(const QString& value, const QString& label,
                                                         const QString& valueSemanticIdentifier,
                                                         const std::optional<QString>& rowSemanticIdentifier,
                                                         bool showActionArrow, std::function<void()> onTap) {
  tolm::MListRowProps props{.labText = label.toStdString(),
                            .rightSlot = rightSide(valueText(value, valueSemanticIdentifier), showActionArrow),
                            .showDivider = false};
  if (rowSemanticIdentifier) props.semanticIdentifier = rowSemanticIdentifier->toStdString();
  props.onTap = onTap;
  auto* row = new tolm::MListRow(std::move(props));
  appui::setSemanticsIdentifier(row, rowSemanticIdentifier);
  if (onTap) makeKeyboardTappable(row, std::move(onTap));
  return row;
}

// The two language names read the same in every interface language; only the "follow system" text
// is translated. It also stands in for a missing controller.
QString CommonMoreSettingsWidget::selectedLanguageText() const {
  const QString value = controller() != nullptr ? controller()->languageValue.value() : QStringLiteral("system");
  if (value == QLatin1String("zh")) return QStringLiteral("中文");
  if (value == QLatin1String("en")) return QStringLiteral("English");
  return appui::translate(QStringLiteral("followSystem"));
}

QWidget* CommonMoreSettingsWidget::buildLanguageDropdown() {
  QWidget* row = buildTolmSettingsItem(selectedLanguageText(), appui::translate("language"),
                                       QStringLiteral("settings.language.value"),
                                       QStringLiteral("settings.language.dropdown"), true);
  row->setAttribute(Qt::WA_TransparentForMouseEvents);  // the overlay around it takes the taps
  auto alive = std::weak_ptr<bool>(alive_);
  // The builder reads the current language when it runs, not when the row is made.
  auto* overlay = new appui::MPopupMenuOverlay(row, [this, alive](QWidget*, const appui::MPopupMenuOverlay::Close& close) {
    static const char* const kValues[] = {"system", "zh", "en"};
    const QString current = controller()->languageValue.value();
    // kValues and the items below must keep the same order, since the index found in one selects
    // in the other: "en" gives 2, the third item. A value not in the list leaves 0, "system".
    int selected = 0;
    for (int i = 0; i < 3; ++i) {
      if (current == QLatin1String(kValues[i])) selected = i;
    }
    tolm::MPopupMenuProps props;
    props.items = {
        {.label = appui::translate(QStringLiteral("followSystem")).toStdString(),
         .value = "system",
         .semanticIdentifier = "settings.language.option.system"},
        {.label = "中文", .value = "zh", .semanticIdentifier = "settings.language.option.zh"},
        {.label = "English", .value = "en", .semanticIdentifier = "settings.language.option.en"},
    };
    props.selectedIndex = selected;
    props.onItemSelected = [this, alive, close](const tolm::MPopupMenuOption& option) {
      // A keyboard user gets the focus back on the (rebuilt) language row.
      QWidget* focused = QApplication::focusWidget();
      // Read before close(), while the menu still exists and can hold the focus.
      const bool byKeyboard = focused != nullptr && languageDropdown_ && languageDropdown_->menu() != nullptr &&
                              languageDropdown_->menu()->isAncestorOf(focused);
      close();  // the menu goes first, then the language changes
      // The widget may be gone by now: the lock fails once alive_ is freed, and the flag is
      // already false while the destructor runs.
      if (auto live = alive.lock(); live && *live && controller() != nullptr) {
        controller()->changeLanguage(QString::fromStdString(option.value));
        if (byKeyboard && languageDropdown_) languageDropdown_->setFocus(Qt::TabFocusReason);
      }
    };
    // Leaving without a choice puts the focus on the language row however the menu was opened; a
    // choice does so only for keyboard users.
    props.onDismiss = [this, alive, close] {
      close();
      if (auto live = alive.lock(); live && *live && languageDropdown_) languageDropdown_->setFocus(Qt::TabFocusReason);
    };
    auto* menu = new tolm::MPopupMenu(std::move(props));
    menu->setObjectName(QStringLiteral("settings.language.menu"));
    return menu;
  });
  languageDropdown_ = overlay;
  // The row under it says what it is; the overlay takes the keys and speaks for it.
  tolm::setAccessibleKind(overlay, tolm::AccessibleKind::button);
  overlay->setAccessibleName(appui::translate("language") + QStringLiteral(", ") + selectedLanguageText());
  overlay->setFocusPolicy(Qt::StrongFocus);
  overlay->installEventFilter(this);
  new tolm::FocusRing(overlay, overlay, 0);
  return overlay;
}

// The row has no tap action. Its hover and focus events reach eventFilter, which shows and hides
// the tip, and the three pointers stored at the end give showManagerAddressTip the boxes to place
// it by.
QWidget* CommonMoreSettingsWidget::buildManagerAddressRow() {
  auto* action = new QLabel(appui::translate(QStringLiteral("detail")));
  QFont font = action->font();
  font.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.bodyText", 14)));
  action->setFont(font);
  QPalette palette = action->palette();
  palette.setColor(QPalette::WindowText, auxiliaryColor());
  action->setPalette(palette);
  appui::setSemanticsIdentifier(action, QStringLiteral("settings.manager.detail"));
  auto* row = new tolm::MListRow({.labText = appui::translate(QStringLiteral("domainIp")).toStdString(),
                                  .rightSlot = rightSide(action, false),
                                  .showDivider = false,
                                  .semanticIdentifier = "settings.manager.row"});
  appui::setSemanticsIdentifier(row, QStringLiteral("settings.manager.row"));
  tolm::setAccessibleKind(row, tolm::AccessibleKind::button, true);
  row->setCursor(Qt::PointingHandCursor);
  row->setFocusPolicy(Qt::StrongFocus);
  row->setAttribute(Qt::WA_Hover);
  row->installEventFilter(this);
  new tolm::FocusRing(row, row, 0);
  managerAddressRow_ = row;
  managerAddressLabel_ = row->label();
  managerAddressAction_ = action;
  return row;
}

QWidget* CommonMoreSettingsWidget::buildDividerColumn() {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("settings.divider"));
  line->setFixedHeight(1);
  // A plain QWidget does not fill itself with its own palette colour unless asked, and the line
  // would not show.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, theme::color("color.semantic.type_border_color.assist", QColor(0xE5, 0xE6, 0xEB)));
  line->setPalette(palette);
  return line;
}

QWidget* CommonMoreSettingsWidget::buildLogoutButton() {
  auto alive = std::weak_ptr<bool>(alive_);
  return appui::dialogButtonSet(
      "secondary-outline",
      {{.semanticIdentifier = QStringLiteral("settings.logout.entry"), .label = appui::translate("logOutSetting")}},
      [this, alive](int) {
        if (auto live = alive.lock(); live && *live) auto shown = showLogoutConfirmDialog();
      });
}

// The screen may be destroyed while the dialog is open, so the controller is held weakly from
// before the wait and no member is touched after it.
kit::Task<void> CommonMoreSettingsWidget::showLogoutConfirmDialog() {
  auto alive = std::weak_ptr<bool>(alive_);
  std::weak_ptr<CommonMoreSettingsController> weakController =
      std::static_pointer_cast<CommonMoreSettingsController>(controllerPointer());
  const std::optional<bool> answer = co_await appui::NoticeDialog::show(
      this, QStringLiteral("logoutWarning"), QStringLiteral("logout"),
      {.type = appui::NoticeType::warning,
       .showIcon = true,
       .barrierDismissible = true,
       .semanticIdentifier = QStringLiteral("settings.logout.dialog"),
       .messageSemanticIdentifier = QStringLiteral("settings.logout.dialog.message"),
       .cancelSemanticIdentifier = QStringLiteral("settings.logout.cancel"),
       .confirmSemanticIdentifier = QStringLiteral("settings.logout.confirm")});
  // Only an explicit true goes on; false and an empty answer both leave the user logged in.
  if (answer != std::optional<bool>(true)) co_return;
  // The dialog has closed; the logout sequence takes over (and may end this screen).
  if (auto controller = weakController.lock()) co_await controller->performLogout();
}

// The count has no time limit and survives row rebuilds. The fifth tap opens the log and sets it
// back to 0, so the next opening takes five more.
void CommonMoreSettingsWidget::handleVersionTap() {
  ++versionTapCount_;
  if (versionTapCount_ >= kVersionTapsToOpenLog) {
    versionTapCount_ = 0;
    showLogDialog();
  }
}

void CommonMoreSettingsWidget::showLogDialog() {
  MemoryLog* log = &logUtil().memoryLog();
  // The user model's log is preferred; the logger's own log serves when there is no controller or
  // no user model.
  if (controller() != nullptr && controller()->userModel() != nullptr) log = &controller()->userModel()->memoryLog();
  // Not tied to the dialog: the memory log is replaced even after it closed.
  auto refresh = refreshMemoryLog(log);
  QWidget* window = this->window();
  const int windowHeight = window != nullptr ? window->height() : 600;
  auto shown = appui::showMModal([log, windowHeight](QWidget*) { return new LogViewerDialog(*log, windowHeight); },
                                 this,
                                 {.barrierDismissible = false, .semanticIdentifier = QStringLiteral("settings.log.dialog")});
}

// Any earlier tip goes first, so there is at most one. No tip appears when this widget is itself
// the window, or when the row is missing or not visible.
void CommonMoreSettingsWidget::showManagerAddressTip() {
  managerAddressHideTimer_.cancel();
  hideManagerAddressTip();
  QWidget* overlay = window();
  if (overlay == nullptr || overlay == this || !managerAddressRow_ || !managerAddressLabel_ || !managerAddressAction_ ||
      !managerAddressRow_->isVisible() || controller() == nullptr) {
    return;
  }
  // Boxes are given in window coordinates because the tip is a child of the window.
  auto boxOf = [overlay](QWidget* widget) {
    return QRectF(QPointF(widget->mapTo(overlay, QPoint(0, 0))), QSizeF(widget->size()));
  };
  const ManagerAddressTipPlacement placement = placeManagerAddressTip(
      boxOf(managerAddressRow_), boxOf(managerAddressLabel_), boxOf(managerAddressAction_), overlay->width());
  // The host is read on each showing, so a changed address appears the next time the tip opens.
  managerAddressTipEntry_ = new ManagerAddressTip(controller()->lastConnectionHost(), placement, overlay);
}

// Also cancels the pending hide, so an old timer cannot remove a newer tip. The pointer is cleared
// by hand because deleteLater leaves the object alive for a while, and a QPointer empties only on
// the actual deletion.
void CommonMoreSettingsWidget::hideManagerAddressTip() {
  managerAddressHideTimer_.cancel();
  if (managerAddressTipEntry_) {
    managerAddressTipEntry_->hide();
    managerAddressTipEntry_->deleteLater();
  }
  managerAddressTipEntry_ = nullptr;
}

// Each call restarts the delay, so one hide at most is pending. If the pointer leaves and is back
// after 80 ms, showManagerAddressTip cancels the timer and the 120 ms hide never runs.
void CommonMoreSettingsWidget::scheduleManagerAddressTipHide() {
  managerAddressHideTimer_.cancel();
  auto alive = std::weak_ptr<bool>(alive_);
  managerAddressHideTimer_ = kit::processClock().after(kTipHideDelay, [this, alive] {
    if (auto live = alive.lock(); live && *live) hideManagerAddressTip();
  });
}

// Only the first value is used, and it must hold a QString: another type counts as an empty
// address. Empty and invalid addresses are dropped without a message. Web pages go to openWebPage;
// other schemes, such as mailto, go to the launcher.
void CommonMoreSettingsWidget::handleOpenExternalUrl(const QVariant& data1, const QVariant&, const QVariant&) {
  const QString address = data1.typeId() == QMetaType::QString ? data1.toString().trimmed() : QString();
  if (address.isEmpty()) return;
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid()) return;
  const QString scheme = url.scheme().toLower();
  // A web page nobody opened names its address, so it can be opened by hand.
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    openWebPage(url);
    return;
  }
  const bool opened = urlLauncher().open(url);
  if (!*alive_ || opened) return;
  appui::showFeedbackErrorToast(appui::translate(QStringLiteral("operationFailed")));
}

// Serves two widgets: the manager-address row, for hover and focus, and the language overlay, for
// keys. The row's events are only observed and still reach it, hence the false.
bool CommonMoreSettingsWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == managerAddressRow_.data()) {
    switch (event->type()) {
      case QEvent::Enter:
      case QEvent::FocusIn:
        showManagerAddressTip();
        break;
      case QEvent::Leave:
      case QEvent::FocusOut:
        scheduleManagerAddressTipHide();
        break;
      default:
        break;
    }
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (watched == languageDropdown_.data()) {
    if (isActivationKey(key) || key->key() == Qt::Key_Down) {
      languageDropdown_->open();
      // The index is clamped at both ends: -1 gives the first item, and 5 with three items gives
      // the third. The negative case goes first, before the conversion to an unsigned type would
      // make it huge, and the empty check keeps size() - 1 from wrapping.
      if (auto* menu = dynamic_cast<tolm::MPopupMenu*>(languageDropdown_->menu()); menu && !menu->items().empty()) {
        const int index = std::max(0, menu->effectiveSelectedIndex());
        menu->items()[std::min<std::size_t>(index, menu->items().size() - 1)]->setFocus(Qt::TabFocusReason);
      }
      // The key stops here, so Down opens the menu without also reaching the widgets around the
      // row.
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace app
