// One accepted invitation waiting to be shown.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

namespace app {

struct InvitationHandoverRequest {
  QString code;  // a secret: never logged
  QDateTime expiresAt;
};

struct InvitationSchemeValues {
  QString code;
  QUrl manager;  // "https://" + the link's manager value
};

}  // namespace app
