/*
 * Turns a notice message into what the interface can use: the display entry that best suits a
 * language tag, and a destination checked before it is followed. eventNoticeRoute and
 * eventNoticeLink give nullopt for text they refuse, and openDetails turns to the link only when
 * there is no acceptable route. openWeb does the launching and reports failure itself, so its
 * callers get no result to check.
 */
#include "app/shared/modules/event_notice/event_notice_targets.h"

#include "app/kit/navigator.h"
#include "app/shared/base/ui_navigator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

// Makes tags comparable whatever their separator or case: "zh_CN" and "zh-cn" both become "zh-cn".
QString normalizedTag(const QString& tag) { return tag.trimmed().replace(u'_', u'-').toLower(); }

QString primaryOf(const QString& tag) {
  const QString normalized = normalizedTag(tag);
  return normalized.section(u'-', 0, 0);
}

}  // namespace

pb::DisplayInfo eventNoticeContent(const EventNotice& notice, const QString& languageTag) {
  // Entries with a blank name are dropped first, so no later pass can pick one. The pointers refer
  // into `notice`.
  std::vector<const pb::DisplayInfo*> candidates;
  for (const pb::DisplayInfo& info : notice.displayinfo()) {
    if (!QString::fromStdString(info.name()).trimmed().isEmpty()) candidates.push_back(&info);
  }
  const QString wanted = normalizedTag(languageTag);
  const QString wantedPrimary = wanted.section(u'-', 0, 0);
  const auto language = [](const pb::DisplayInfo* info) { return QString::fromStdString(info->language()); };
  // The passes go from strict to loose, each in message order: for "en_GB" among "fr" and "en-US",
  // this one finds nothing and the next matches on "en".
  for (const auto* info : candidates) {
    if (normalizedTag(language(info)) == wanted) return *info;
  }
  for (const auto* info : candidates) {
    if (primaryOf(language(info)) == wantedPrimary) return *info;
  }
  for (const auto* info : candidates) {
    if (primaryOf(language(info)) == QLatin1String("en")) return *info;
  }
  return candidates.empty() ? pb::DisplayInfo() : *candidates.front();
}

QString eventNoticeLanguage() {
  const QString tag = i18n::Translator::tagOf(i18n::translator().locale());
  return tag.isEmpty() ? QStringLiteral("en") : QString(tag).replace(u'_', u'-');
}

std::optional<QString> eventNoticeRoute(const EventNotice& notice) {
  const QString text = QString::fromStdString(notice.inapplink()).trimmed();
  if (!text.startsWith(u'/') || text.contains(u'\\')) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  // An authority can be empty, as in "///page", so the leading "//" is also tested on the text
  // itself.
  if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty() || text.startsWith(QLatin1String("//"))) {
    return std::nullopt;
  }
  return text;
}

std::optional<QUrl> eventNoticeLink(const EventNotice& notice) {
  const QUrl url(QString::fromStdString(notice.externallink()).trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return std::nullopt;
  if (url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  return url;
}

kit::Task<void> openDetails(EventNotice notice, QWidget* context) {
  if (const auto route = eventNoticeRoute(notice)) {
    if (auto navigator = appbase::UiNavigator::maybeInstance()) {
      navigator->navigateTo(*route, {});
      co_return;
    }
    // A route naming no page changes nothing.
    if (kit::Navigator* stack = appui::navigatorOf(context)) {
      auto pushed = stack->push(*route);
    }
    // An accepted route ends here even when no navigator was found; the link is not tried.
    co_return;
  }
  if (const auto link = eventNoticeLink(notice)) {
    auto opening = openWeb(*link);
    co_await opening;
  }
}

kit::Task<void> openWeb(QUrl address) {
  bool opened = false;
  try {
    // An exception counts as a failed open, so it ends in the toast and does not reach the
    // awaiting coroutine.
    opened = urlLauncher().open(address);
  } catch (...) {
    opened = false;
  }
  if (!opened) appui::showFeedbackErrorToast(i18n::tr(QStringLiteral("operationFailed")));
  co_return;
}

}  // namespace app
