/*
 * Takes a screen from its first show to its end. start() creates the controller under a fresh tag,
 * subscribes the default handlers to its action bus and builds the content; from then on, posted
 * actions drive toasts, dialogs, navigation, the loading overlay and rebuilds. Action data arrives
 * as loosely typed QVariants, so the helpers check type and presence before anything is shown.
 * started_ and ended_ make starting and ending one-time steps, and subscriptions_ collects the
 * registrations that endSubscriptions() cancels.
 */
#include "app/shared/base/base_view.h"

#include <QShowEvent>

#include <utility>

#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"

namespace appbase {
namespace {

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }
// Three forms count as null: an invalid variant, which is what a missing map key yields, a null
// one, and a wrapped nullptr_t.
bool isNullish(const QVariant& value) {
  return !value.isValid() || value.isNull() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}
// The type check rules out conversion: toBool() alone would also accept the number 1 or the text
// "true".
bool isExactlyTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

// The payload's value under `key`, or under `fallback` when that one is missing or null.
QVariant either(const QVariantMap& payload, const char* key, const char* fallback) {
  const QVariant value = payload.value(QLatin1String(key));
  return isNullish(value) ? payload.value(QLatin1String(fallback)) : value;
}

// Only a missing or null value gives way to the fallback; an empty string that is present stays
// empty. Other types go through toString(), so the number 5 becomes "5".
QString textOr(const QVariantMap& payload, const char* key, const QString& fallback) {
  const QVariant value = payload.value(QLatin1String(key));
  return isNullish(value) ? fallback : value.toString();
}

// Keeps "not given" (nullopt) apart from "given but empty".
std::optional<QString> optionalText(const QVariantMap& payload, const char* key) {
  const QVariant value = payload.value(QLatin1String(key));
  if (isNullish(value)) return std::nullopt;
  return value.toString();
}

// A hash is copied key by key. Other values go through toMap(), which yields an empty map when it
// cannot convert them.
QVariantMap asTextKeyedMap(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantHash) {
    QVariantMap map;
    const QVariantHash hash = value.toHash();
    for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
    return map;
  }
  return value.toMap();
}

bool isMap(const QVariant& value) {
  return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

}  // namespace

BaseViewState::BaseViewState(QWidget* parent) : QWidget(parent) {}

BaseViewState::~BaseViewState() = default;

QString BaseViewState::nextTag() const {
  // Type name and the current time in milliseconds; two views started in the same
  // millisecond still get different tags.
  static qint64 lastStamp = 0;
  qint64 stamp = kit::processClock().wallNowMs();
  const QString type = controllerTypeName();
  // The key looked up is the type name, an underscore and the tag, hence the type twice. lastStamp
  // is shared by all views and also covers a wall clock set back: with lastStamp 1000, a stamp of
  // 1000 or of 900 becomes 1001.
  while (ControllerRegistry::instance().containsKey(type + "_" + type + "_" + QString::number(stamp)) ||
         stamp <= lastStamp) {
    stamp = std::max(stamp + 1, lastStamp + 1);
  }
  lastStamp = stamp;
  return type + "_" + QString::number(stamp);
}

// The order matters: addUiActionListener() registers nothing while controller_ is empty, so the
// controller must exist before the default handlers. started_ is set first, so a nested call
// during these steps returns at once. A view already ended never starts.
void BaseViewState::start() {
  if (started_ || ended_) {
    return;
  }
  started_ = true;
  tag_ = nextTag();
  controller_ = startController(tag_);
  runControllerCreated();
  installDefaultHandlers();
  buildContent();
}

void BaseViewState::showEvent(QShowEvent* event) {
  // Every show comes through here; only the first one does the work. Starting before the base
  // handler means the content is built by the time that runs.
  start();
  QWidget::showEvent(event);
}

// True only once, and only for a view that had started, so the caller knows whether there is
// anything to tear down. A view that never started is still marked ended, which blocks a later
// start().
bool BaseViewState::markEnded() {
  if (!started_ || ended_) {
    ended_ = true;
    return false;
  }
  ended_ = true;
  return true;
}

void BaseViewState::endSubscriptions() {
  // Moved to a local first: a cancel that reaches back into this view then cannot change the list
  // being walked.
  auto subscriptions = std::move(subscriptions_);
  subscriptions_.clear();
  for (auto& subscription : subscriptions) {
    subscription.cancel();
  }
  // Hands over the id kept by showLoading() and zeroes it, so a second call passes 0.
  appui::LoadingOverlay::hideIfShownBy(std::exchange(overlayShown_, 0));
}

void BaseViewState::rebuild() {
  if (isMounted()) {
    buildContent();
  }
}

// The subscription is both stored and returned, so it ends with the view even if the caller drops
// the result. Before start() there is no bus: the handler is discarded and an empty subscription
// comes back.
UiActionSubscription BaseViewState::addUiActionListener(UiActionType action, UiActionBus::Handler handler) {
  if (!controller_) {
    return {};
  }
  UiActionSubscription subscription = controller_->uiActionBus().on(action, std::move(handler), ownerKey_.get());
  subscriptions_.push_back(subscription);
  return subscription;
}

// The controller is a parameter, so this also works on another screen's bus and before this view
// has started. The interceptor is still cancelled along with this view's own subscriptions.
UiActionSubscription BaseViewState::addUiActionInterceptor(BaseController& controller, UiActionType action,
                                                           UiActionBus::Interceptor interceptor) {
  UiActionSubscription subscription = controller.uiActionBus().intercept(action, std::move(interceptor));
  subscriptions_.push_back(subscription);
  return subscription;
}

void BaseViewState::removeUiActionInterceptor(BaseController& controller, UiActionType action) {
  controller.uiActionBus().removeInterceptor(action);
}

void BaseViewState::installDefaultHandlers() {
  // data1 is either a map describing a dialog or plain text for a simple acknowledgement; other
  // types are ignored. With text, data2 says whether a click outside may dismiss the dialog.
  // Trimming comes before translation, so stray spaces do not spoil the lookup, and blank text
  // shows nothing.
  addUiActionListener(UiActionType::commonShowDialog, [this](const QVariant& data1, const QVariant& data2, const QVariant&) {
    if (isMap(data1)) {
      showDifferDialog(asTextKeyedMap(data1));
      return;
    }
    if (isText(data1)) {
      const QString trimmed = data1.toString().trimmed();
      if (!trimmed.isEmpty()) {
        showAcknowledgeDialog(isExactlyTrue(data2), appui::translate(trimmed));
      }
    }
  });
  addUiActionListener(UiActionType::commonShowToast,
                      [this](const QVariant& data1, const QVariant& data2, const QVariant& data3) {
                        // Data that is not text becomes an empty string, which toast() drops.
                        const QString text = isText(data1) ? appui::translate(data1.toString()) : QString();
                        const bool isError = data2.typeId() == QMetaType::Bool && data2.toBool();
                        const std::optional<QString> id =
                            isText(data3) ? std::optional<QString>(data3.toString()) : std::nullopt;
                        toast(text, isError, id);
                      });
  addUiActionListener(UiActionType::commonNavigate,
                      [this](const QVariant& data1, const QVariant& data2, const QVariant& data3) {
                        navigateTo(data1, data2, data3);
                      });
  addUiActionListener(UiActionType::commonLoading, [this](const QVariant& data1, const QVariant& data2, const QVariant&) {
    showLoading(data1, data2);
  });
  addUiActionListener(UiActionType::commonSetState,
                      [this](const QVariant&, const QVariant&, const QVariant&) { rebuild(); });
}

void BaseViewState::toast(const QString& text, bool isError, const std::optional<QString>& semanticsIdentifier) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    return;
  }
  if (isError) {
    appui::showFeedbackErrorToast(trimmed, semanticsIdentifier);
  } else {
    appui::showFeedbackNormalToast(trimmed, semanticsIdentifier);
  }
}

void BaseViewState::showAcknowledgeDialog(bool barrierDismissible, const QString& message) {
  if (!isMounted()) {
    return;
  }
  appui::NoticeShowOptions options;
  options.showIcon = false;
  options.showCancel = false;
  options.confirmText = appui::translate(QStringLiteral("know"));
  options.barrierDismissible = barrierDismissible;
  auto shown = appui::NoticeDialog::show(this, message, QString(), std::move(options));
}

void BaseViewState::showDifferDialog(const QVariantMap& payload) {
  if (!isMounted()) {
    return;
  }
  // "dialog" wins over "type" when both are set. A value that maps to no known kind shows nothing.
  const auto kind = commonShowDialogTypeFrom(either(payload, "dialog", "type"));
  if (!kind) {
    return;
  }
  const bool barrierDismissible = isExactlyTrue(payload.value(QStringLiteral("barrierDismissible")));
  switch (*kind) {
    case CommonShowDialogType::confirmUnbind: {
      appui::NoticeShowOptions options;
      options.showIcon = false;
      options.barrierDismissible = barrierDismissible;
      auto shown = appui::NoticeDialog::show(this, textOr(payload, "message", QString()),
                                             textOr(payload, "title", QStringLiteral("unbind")), std::move(options));
      break;
    }
    case CommonShowDialogType::warning: {
      const auto level = commonDialogLevelFrom(either(payload, "warningType", "level"));
      appui::NoticeShowOptions options;
      // Any level other than error, including one that was not recognised, shows as a warning.
      options.type = level == CommonDialogLevel::error ? appui::NoticeType::error : appui::NoticeType::warning;
      options.barrierDismissible = barrierDismissible;
      options.semanticIdentifier = optionalText(payload, "semanticIdentifier");
      options.messageSemanticIdentifier = optionalText(payload, "messageSemanticIdentifier");
      const QVariant showCancel = payload.value(QStringLiteral("showCancel"));
      // Only a real bool overrides the option's default; a missing value or one of another type
      // leaves it alone.
      if (showCancel.typeId() == QMetaType::Bool) {
        options.showCancel = showCancel.toBool();
      }
      options.confirmText = optionalText(payload, "confirmText");
      auto shown = appui::NoticeDialog::show(this, textOr(payload, "info", QString()),
                                             textOr(payload, "title", QStringLiteral("tips")), std::move(options));
      break;
    }
    case CommonShowDialogType::know: {
      QStringList parts;
      // Both texts are translated separately and empty ones skipped, so the join adds no blank
      // line: "a" and "b" give two lines, "b" alone gives one.
      for (const char* key : {"info", "content"}) {
        const QString text = textOr(payload, key, QString());
        if (!text.isEmpty()) parts << appui::translate(text);
      }
      appui::NoticeShowOptions options;
      options.showIcon = false;
      options.showCancel = false;
      options.confirmText = appui::translate(QStringLiteral("know"));
      options.barrierDismissible = barrierDismissible;
      auto shown = appui::NoticeDialog::show(this, parts.join('\n'), QString(), std::move(options));
      break;
    }
    case CommonShowDialogType::deleteAccount: {
      const auto level = commonDialogLevelFrom(either(payload, "deleteType", "level"));
      appui::DeleteAccountShowOptions options;
      options.type = level == CommonDialogLevel::error ? appui::DeleteAccountType::error : appui::DeleteAccountType::warning;
      options.warningInfo = optionalText(payload, "warningInfo");
      options.barrierDismissible = barrierDismissible;
      auto shown = appui::DeleteAccountDialog::show(this, textOr(payload, "info", QString()),
                                                    textOr(payload, "title", QString()), std::move(options));
      break;
    }
  }
}

void BaseViewState::navigateTo(const QVariant& route, const QVariant& arguments, const QVariant& extra) {
  if (!isText(route) || route.toString().isEmpty()) {
    return;
  }
  kit::Navigator* navigator = appui::navigatorOf(this);
  if (navigator == nullptr) {
    return;
  }
  const QString name = route.toString();
  // Going home replaces the whole stack, and arguments and extra are not passed on.
  if (name == QLatin1String("/home")) {
    auto pushed = navigator->replaceAll(name);
    return;
  }
  // The page's arguments take two shapes: with extra set, a map holding both values under "data2"
  // and "data3"; without it, the bare arguments value.
  if (!isNullish(extra)) {
    auto pushed = navigator->push(name, QVariantMap{{"data2", arguments}, {"data3", extra}});
    return;
  }
  auto pushed = navigator->push(name, arguments);
}

// Only an exact true shows the overlay; false, a missing value or any other type hides it. The id
// returned by show() is kept so that endSubscriptions() can take down this view's overlay. Without
// a usable callback, an empty one is passed.
void BaseViewState::showLoading(const QVariant& show, const QVariant& onCancel) {
  if (isExactlyTrue(show)) {
    std::optional<UiCallback> cancel = callbackOf(onCancel);
    overlayShown_ = appui::LoadingOverlay::show(cancel ? *cancel : UiCallback());
  } else {
    // Forgets the id first, so ending the view later has no overlay of its own to hide.
    overlayShown_ = 0;
    appui::LoadingOverlay::hide();
  }
}

}  // namespace appbase
