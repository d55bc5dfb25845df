/*
 * Fills a scrolling column with one entry per sample, and each entry opens a single dialog or
 * toast when tapped. The constructor reads the labels from items(); a tap calls items() again,
 * picks the same index and passes the tapped entry to the callback as context. Callbacks either go
 * through the ready-made dialogs or hand showMModal a builder, which assembles its card from
 * plainModal or galleryModal with buttons from closingButtons. The two text controllers belong to
 * the page and are reused each time an input dialog opens, so their entries clear them first.
 */
#include "app/shared/common/debug/dialog_gallery_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/confirm_dialog.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/common_page_top_bar.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;
using appui::DialogButton;
using appui::translate;

// Stands in whenever sampleContent is called with an empty text, as the first gallery entry does.
const QString kDefaultSample = QStringLiteral(
    "这是一段用于检查弹窗正文排版、边距、滚动和按钮位置的示例内容。如果组件替换后字号、圆角、阴影或按钮间距变化，可以在这里直接对比。");

// A button set whose every button closes the dialog it sits in with `result`.
QWidget* closingButtons(std::string_view variant, const std::vector<DialogButton>& buttons,
                        const QVariant& result = {}) {
  // The callback has to be passed in before the button set exists, so it gets a shared slot that
  // is filled once the set is made. The slot is a QPointer: it owns nothing, so set and callback
  // do not keep each other alive, and it turns null when the set is destroyed, which makes a late
  // tap do nothing. Every button takes the same path, as the pressed index is ignored.
  auto self = std::make_shared<QPointer<QWidget>>();
  QWidget* set = appui::dialogButtonSet(variant, buttons, [self, result](int) {
    if (*self) appui::closeEnclosingDialog(*self, result);
  });
  *self = set;
  return set;
}

// The label always passes through translate(), including the literal Chinese texts some entries
// give in place of a key.
DialogButton button(const QString& key, tolm::MButtonStatus status = tolm::MButtonStatus::normal) {
  return {.semanticIdentifier = std::nullopt, .label = translate(key), .status = status};
}

// One outlined entry, 44 high, its label at the left; Enter or Space taps it.
class GalleryEntry : public QAbstractButton {
 public:
  GalleryEntry(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setFixedHeight(DialogGalleryPage::kEntryHeight);
    setCursor(Qt::PointingHandCursor);
    // Strong focus accepts both Tab and a click; without it keyPressEvent would not be reached
    // from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    new tolm::FocusRing(this, this, 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-wide outline, which is centred on the path, inside the
    // widget. At a width of 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300; on
    // the bare rectangle its outer half would be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The fill comes before the stroke, otherwise it would cover the inner half of the outline.
    painter.fillPath(path, isDown() ? theme::color("color.semantic.type_bg.bg-fill-subtle", QColor(0xF2, 0xF3, 0xF5))
                                    : theme::color("color.semantic.type_bg.bg-default", Qt::white));
    painter.setPen(QPen(theme::color("color.semantic.type_border_color.assist", QColor(0xDC, 0xDF, 0xE6)), 1));
    painter.drawPath(path);
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(theme::color("color.semantic.type_fg.default", QColor(0x1D, 0x21, 0x29)));
    // The label keeps 16 free on both sides, so an entry 300 wide leaves 268 for text. The elision
    // measures with the same 14-pixel font the painter uses; measuring with the widget's own font
    // could cut too early or too late.
    const QRect textRect = rect().adjusted(16, 0, -16, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, textRect.width()));
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return and Enter click on key press and stop here, so the event does not travel on to the
    // parent. Space and the other keys keep the base class's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

// Builds a card of the standard width in one of two forms: with a null `body` it shows `bodyText`,
// otherwise it shows the widget. Callers that pass a widget leave the text empty. The card is made
// without a parent, so whoever receives it must place or delete it.
QWidget* plainModal(const char* variant, const QString& title, QWidget* body, const QString& bodyText,
                    QWidget* footer) {
  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant(variant);
  // Only the address is stored, so the theme object has to outlive the card.
  card.theme = &tolm::tolmTheme();
  card.title = title.toStdString();
  card.bodyIsText = body == nullptr;
  card.bodyText = bodyText.toStdString();
  card.bodyWidget = body;
  card.footerWidget = footer;
  card.width = appui::DialogWidthUtil::kStandardWidth;
  return new tolm::MModal(std::move(card));
}

// Wraps a button set so that it never grows past the footer width. The layout makes the new footer
// the parent of `buttons`, so the caller must not delete them afterwards.
QWidget* footerOf(QWidget* buttons) {
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  // A layout's default margins would come out of the 272 available and leave the buttons narrower
  // than the cap.
  row->setContentsMargins(0, 0, 0, 0);
  buttons->setMaximumWidth(DialogGalleryPage::kFooterWidth);
  row->addWidget(buttons);
  footer->setMaximumWidth(DialogGalleryPage::kFooterWidth);
  return footer;
}

}  // namespace

DialogGalleryPage::DialogGalleryPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dialog-gallery"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new common::CommonPageTopBar(
      {.title = QStringLiteral("弹窗样式检查"), .onBack = [this] { appui::popRoute(this); }}));
  // The scroll area gets all the stretch, so the top bar stays in place while the entries move.
  // With a resizable widget the list follows the viewport's width, and the entries widen with it.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  // This list serves only for its labels and its length; its callbacks are dropped when the
  // constructor ends.
  std::vector<DialogGalleryItem> entries = items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* entry = new GalleryEntry(entries[i].label, list);
    // Object names count from 1 while the captured index counts from 0: the entry named
    // "gallery.entry.1" runs items()[0]. The index is not checked on a tap, so items() must return
    // the same entries in the same order on every call.
    entry->setObjectName(QStringLiteral("gallery.entry.%1").arg(i + 1));
    // The entry list is built anew for each tap, as the page rebuilds it.
    QObject::connect(entry, &QAbstractButton::clicked, this, [this, i, entry] { items()[i].onTap(entry); });
    column->addWidget(entry);
    buttons_.push_back(entry);
  }
  // Takes up the spare height when the entries are shorter than the viewport, which keeps them at
  // the top with their spacing unchanged.
  column->addStretch(1);
  scroll->setWidget(list);
  layout->addWidget(scroll, 1);
}

// The label has no parent yet; the card or layout that receives it takes it over. Plain text
// format makes any markup in a sample show literally.
QWidget* DialogGalleryPage::sampleContent(const QString& text) {
  auto* label = new QLabel(text.isEmpty() ? kDefaultSample : text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(static_cast<int>(tolm::TolmTheme::fontSize.caption()));
  font.setWeight(QFont::Normal);
  label->setFont(font);
  // Qt reads a whole-number alpha on a scale of 0 to 255, so 64 is black at about a quarter
  // opacity.
  label->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 64); background: transparent;"));
  return label;
}

// Needs a non-null `body`: plainModal would take null for the text form and show a card with an
// empty text.
QWidget* DialogGalleryPage::galleryModal(QWidget* body, QWidget* buttons, const QString& title) {
  return plainModal("large-modal", title, body, {}, footerOf(buttons));
}

// Takes over `body` in every case: it ends up in the card or is deleted here, so the caller must
// not touch it after the call. The navigator is checked before the buttons are made, which leaves
// only the body to free on the early return.
void DialogGalleryPage::showLargeModal(QWidget* context, QWidget* body, const QString& title, bool withCancel) {
  if (appui::navigatorOf(context) == nullptr) {
    delete body;  // nothing to show it on
    return;
  }
  QWidget* buttons = withCancel ? closingButtons("pair-fill", {button("cancel"), button("confirm")})
                                : closingButtons("primary-fill", {button("confirm")});
  // The body and buttons already exist and the builder only passes their pointers on, so it may
  // run just once per call. The other builders in these entries create their widgets inside and do
  // not have this limit.
  auto shown = appui::showMModal([=](QWidget*) { return galleryModal(body, buttons, title); }, context,
                                 {.barrierDismissible = false});
}

// The arguments are translation keys, not texts, and are looked up when the builder runs. Both
// buttons close with the result true, so the result does not tell which was pressed; nothing here
// reads it.
void DialogGalleryPage::showVpnPermissionDialog(const QString& messageKey, QWidget* context, const QString& titleKey) {
  auto shown = appui::showMModal(
      [=](QWidget*) {
        return plainModal("large-modal", translate(titleKey), nullptr, translate(messageKey),
                          footerOf(closingButtons("pair-fill", {button("prohibit"), button("allow")}, true)));
      },
      context, {.barrierDismissible = true});
}

// `recommended` decides three things together: whether there is a cancel button, whether the
// barrier dismisses the dialog and whether it can be popped. With false only the website button
// remains, and like every button from closingButtons it just closes the dialog. Keep the three in
// step, or a dialog without cancel could still be dismissed from outside.
void DialogGalleryPage::showVersionDialog(QWidget* context, const QString& messageKey, bool recommended,
                                          const QString& titleKey) {
  auto shown = appui::showMModal(
      [=](QWidget*) {
        auto* message = new QLabel(translate(messageKey));
        message->setWordWrap(true);
        message->setTextFormat(Qt::PlainText);
        QFont font = message->font();
        font.setPixelSize(static_cast<int>(tolm::TolmTheme::fontSize.bodyText()));
        message->setFont(font);
        QPalette palette = message->palette();
        // A QLabel draws its plain text with the WindowText role, so setting that role colours it
        // without a style sheet.
        palette.setColor(QPalette::WindowText, theme::color("color.semantic.type_fg.default", QColor(0x1D, 0x21, 0x29)));
        message->setPalette(palette);
        QWidget* buttons = recommended
                               ? closingButtons("pair-fill", {button("cancel"), button("versionUpdateVisitWebsite")})
                               : closingButtons("primary-fill", {button("versionUpdateVisitWebsite")});
        return galleryModal(message, buttons, translate(titleKey));
      },
      context, {.barrierDismissible = recommended, .canPop = recommended});
}

// The position of an entry is part of its identity, as both the tap index and the object name come
// from it. A new entry placed before the sixth one turns "gallery.entry.6" into "gallery.entry.7"
// and shifts all that follow; adding at the end leaves the existing names alone.
std::vector<DialogGalleryItem> DialogGalleryPage::items() {
  using appui::NoticeDialog;
  using appui::NoticeType;
  // Returns a callback holding its own copies of the texts and options, since it runs after this
  // helper has returned.
  auto notice = [](QString message, QString title, appui::NoticeShowOptions options) {
    return [=](QWidget* context) { auto shown = NoticeDialog::show(context, message, title, options); };
  };
  // The context is ignored, because the toast functions take only a text; `error` selects which of
  // the two is called.
  auto toast = [](QString text, bool error) {
    return [=](QWidget*) {
      error ? appui::showFeedbackErrorToast(text) : appui::showFeedbackNormalToast(text);
    };
  };
  return {
      {QStringLiteral("large-modal 双按钮"),
       [this](QWidget* c) { showLargeModal(c, sampleContent(), QStringLiteral("均分按钮弹框")); }},
      {QStringLiteral("large-modal 单按钮"),
       [this](QWidget* c) {
         showLargeModal(c, sampleContent(QStringLiteral("用于检查只保留确认按钮时的按钮宽度和底部留白。")),
                        QStringLiteral("单按钮弹框"), false);
       }},
      {QStringLiteral("ConfirmDialog 纯消息"),
       [](QWidget* c) {
         auto shown = appui::ConfirmDialog::show(
             c, {.type = appui::DialogType::msgOnly, .message = QStringLiteral("纯消息弹窗，点击背景关闭。")}, true);
       }},
      {QStringLiteral("ConfirmDialog 消息确认"),
       [](QWidget* c) {
         auto shown = appui::ConfirmDialog::show(
             c,
             {.type = appui::DialogType::message,
              .message = QStringLiteral("消息确认弹窗，用于检查正文居中和双按钮间距。"),
              .onConfirm = [] {}},
             true);
       }},
      {QStringLiteral("ConfirmDialog 输入框"),
       [this](QWidget* c) {
         // The controller lives as long as the page, so without this the text typed last time
         // would show up again.
         inputController_.setText(QString());
         auto shown = appui::ConfirmDialog::show(
             c,
             {.type = appui::DialogType::input, .hint = QStringLiteral("请输入测试文本"), .controller = &inputController_},
             true);
       }},
      {QStringLiteral("ConfirmDialog 验证码"),
       [this](QWidget* c) {
         pinController_.setText(QString());
         // onComplete must be in the props before the dialog is constructed, yet it has to close
         // that very dialog. The shared slot bridges this: the builder fills it with the new
         // dialog, and it reads null again once the dialog is gone.
         auto dialog = std::make_shared<QPointer<appui::ConfirmDialog>>();
         appui::ConfirmDialogProps props{.type = appui::DialogType::pinput,
                                         .controller = &pinController_,
                                         .tip = QStringLiteral("请输入 6 位验证码")};
         // Must be set before the showMModal call, as the builder captures a copy of the props and
         // would miss a later change.
         props.onComplete = [dialog](const QString&) {
           if (*dialog) appui::closeEnclosingDialog(*dialog, true);
         };
         auto shown = appui::showMModal(
             [props, dialog](QWidget*) {
               auto* made = new appui::ConfirmDialog(props);
               *dialog = made;
               return made;
             },
             c, {.barrierDismissible = true});
       }},
      {QStringLiteral("Toast 成功-刷新成功"), [](QWidget*) { appui::showFeedbackNormalToast(translate("refreshSuccess")); }},
      {QStringLiteral("Toast 错误-接口长文案"), toast(QStringLiteral("接口请求失败：请检查当前网络连接或稍后重试。"), true)},
      {QStringLiteral("Toast Success-English"),
       toast(QStringLiteral("Refresh completed. Subscription and device status are now up to date."), false)},
      {QStringLiteral("Toast Error-English"),
       toast(QStringLiteral("Request failed. Please check your network connection and try again."), true)},
      {QStringLiteral("找回密码验证码按钮"),
       [](QWidget* c) {
         // The body shows two button sets under each other, one as before a code is sent and one
         // as during the countdown. Their callbacks are empty and the "60" is fixed text, so
         // nothing counts down; only the set in the footer closes the dialog.
         auto shown = appui::showMModal(
             [](QWidget*) {
               auto* body = new QWidget;
               auto* column = new QVBoxLayout(body);
               column->setContentsMargins(0, 0, 0, 0);
               column->setSpacing(12);
               column->addWidget(sampleContent(QStringLiteral("用于检查找回密码弹窗底部按钮在发码前和倒计时中的文字状态。")));
               column->addWidget(appui::dialogButtonSet(
                   "pair-fill", {button("cancel"), button(QStringLiteral("获取验证码"))}, [](int) {}));
               column->addWidget(appui::dialogButtonSet(
                   "pair-fill", {button("cancel"), button(QStringLiteral("重新获取 (60)"), tolm::MButtonStatus::disabled)},
                   [](int) {}));
               return galleryModal(body,
                                   closingButtons("pair-fill", {button("cancel"), button(QStringLiteral("获取验证码"))}),
                                   QStringLiteral("找回密码"));
             },
             c, {.barrierDismissible = true});
       }},
      {QStringLiteral("NoticeDialog warning"),
       notice(QStringLiteral("这是 warning 类型，底部为取消和确认。"), QStringLiteral("警告标题"),
              {.type = NoticeType::warning})},
      {QStringLiteral("NoticeDialog error"),
       notice(QStringLiteral("这是 error 类型，底部为单个“知道了”按钮。"), QStringLiteral("错误标题"),
              {.type = NoticeType::error})},
      {QStringLiteral("NoticeDialog success"),
       notice(QStringLiteral("这是 success 类型，图标为绿色。"), QStringLiteral("操作成功"),
              {.type = NoticeType::success, .showCancel = false})},
      {QStringLiteral("NoticeDialog loading"),
       notice(QStringLiteral("确认键处于 loading 态，用于检查按钮状态。"), QStringLiteral("设备解绑确认"),
              {.type = NoticeType::warning, .loading = true})},
      {QStringLiteral("DeleteAccountDialog warning"),
       [](QWidget* c) {
         auto shown = appui::DeleteAccountDialog::show(
             c, QStringLiteral("倒计时结束后可以点击确认注销，用于检查危险操作弹窗状态。"), QStringLiteral("注销账号"),
             {.type = appui::DeleteAccountType::warning,
              .warningInfo = QStringLiteral("该操作不可恢复，请确认当前账号数据已处理完成。")});
       }},
      {QStringLiteral("DeleteAccountDialog error"),
       [](QWidget* c) {
         auto shown = appui::DeleteAccountDialog::show(c, QStringLiteral("当前账号存在未完成订单，请处理后再试。"),
                                                       QStringLiteral("无法注销账号"),
                                                       {.type = appui::DeleteAccountType::error});
       }},
      {QStringLiteral("NoticeDialog 自定义确认文案"),
       notice(QStringLiteral("确认解绑当前设备吗？解绑后需要重新验证。"), QStringLiteral("解绑设备"),
              {.type = NoticeType::warning, .showIcon = true, .confirmText = QStringLiteral("解绑")})},
      {QStringLiteral("薄壳 + MModal（bodyWidget）"),
       [](QWidget* c) {
         auto shown = appui::showMModal(
             [](QWidget*) {
               // This footer is built by hand instead of with footerOf: the stretch pushes the
               // single button to the right edge, and the 272 cap does not apply.
               auto* footer = new QWidget;
               auto* row = new QHBoxLayout(footer);
               row->setContentsMargins(0, 0, 0, 0);
               row->addStretch(1);
               row->addWidget(closingButtons("primary-end", {button("know")}));
               return plainModal("icon-modal", QString(),
                                 sampleContent(QStringLiteral("演示 bodyWidget 插槽：自定义正文 + 单个右对齐按钮。")), {},
                                 footer);
             },
             c, {.barrierDismissible = false});
       }},
      {QStringLiteral("VPN 断开原因弹窗"),
       [](QWidget* c) {
         // With an empty title and both the icon and cancel switched off, what remains is the
         // message and one confirm button.
         auto shown = NoticeDialog::show(c, QStringLiteral("VPN 连接已断开，请检查网络状态后重新连接。"), QString(),
                                         {.showIcon = false, .showCancel = false, .confirmText = translate("know")});
       }},
      {QStringLiteral("VPN 通知权限弹窗"),
       [this](QWidget* c) {
         showVpnPermissionDialog(QStringLiteral("notificationPermissionDescription"), c,
                                 QStringLiteral("notificationPermission"));
       }},
      {QStringLiteral("VPN 前台服务弹窗"),
       [this](QWidget* c) {
         showVpnPermissionDialog(QStringLiteral("foregroundServiceDescription"), c, QStringLiteral("foregroundService"));
       }},
      {QStringLiteral("VPN 添加配置弹窗"),
       [this](QWidget* c) {
         showVpnPermissionDialog(QStringLiteral("addYARVConfigContent"), c, QStringLiteral("addYARVConfig"));
       }},
      {QStringLiteral("版本检查-强制更新"),
       [this](QWidget* c) {
         showVersionDialog(c, QStringLiteral("versionUpdateForcedWebsite"), false, QStringLiteral("versionUpdateTitle"));
       }},
      {QStringLiteral("版本检查-推荐更新"),
       [this](QWidget* c) {
         showVersionDialog(c, QStringLiteral("versionUpdateAvailableWebsite"), true,
                           QStringLiteral("versionUpdateTitle"));
       }},
      {QStringLiteral("版本检查-版本不兼容"),
       [this](QWidget* c) {
         // Takes the same single-button form as the forced update; only the title and message keys
         // differ.
         showVersionDialog(c, QStringLiteral("versionUpdateIncompatibleMessage"), false,
                           QStringLiteral("versionUpdateIncompatibleTitle"));
       }},
      {QStringLiteral("Passkey 删除指引（薄壳直用）"),
       [](QWidget* c) {
         auto shown = appui::showMModal(
             [](QWidget*) {
               // The null body selects the text form, where the two translated parts become one
               // string with a blank line between them.
               return plainModal("large-modal", translate("passkeyDeleteGuideTitle"), nullptr,
                                 translate("passkeyDeleteGuideContent1") + QStringLiteral("\n\n") +
                                     translate("passkeyDeleteGuideContent2"),
                                 footerOf(closingButtons("primary-fill", {button("feedbackPreviewClose")})));
             },
             c, {.barrierDismissible = true});
       }},
  };
}

}  // namespace app
