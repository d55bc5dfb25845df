// What a notice shows and where a tap on it leads: the display texts for the
// language in use, its in-app route and its web link, and opening either.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"

class QWidget;

namespace app {

using EventNotice = manager::v25::client::Campaign::Info;

// The entry for `languageTag` ("zh-CN", "en_US"...): its exact tag, else its
// language, else English, else the first entry with a name; empty without one.
manager::v25::client::DisplayInfo eventNoticeContent(const EventNotice& notice, const QString& languageTag);
// The tag of the current locale ("zh-CN", "en-US").
QString eventNoticeLanguage();
// An absolute path inside the application ("/..."), never an address.
std::optional<QString> eventNoticeRoute(const EventNotice& notice);
// An http or https address with a host and no user information.
std::optional<QUrl> eventNoticeLink(const EventNotice& notice);

// Opens the notice's route (on the navigator nearest `context`), else its link.
kit::Task<void> openDetails(EventNotice notice, QWidget* context);
// Opens `address` in the browser; an error toast when that fails.
kit::Task<void> openWeb(QUrl address);

}  // namespace app
