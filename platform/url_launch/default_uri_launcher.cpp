// GIO comes first: its headers use names that Qt defines as macros.
#include <gio/gio.h>

#include "platform/url_launch/default_uri_launcher.h"

namespace platform {

UriLaunchResult launchDefaultForUri(const QByteArray& encodedUri) {
  if (encodedUri.isEmpty()) {
    return {.launched = false, .error = QStringLiteral("empty address")};
  }
  const QByteArray uri = encodedUri;  // NUL-terminated copy for GIO
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.constData(), nullptr, &error);
  UriLaunchResult result;
  result.launched = ok != FALSE;
  if (error != nullptr) {
    result.launched = false;
    result.error = QString::fromUtf8(error->message);
    g_error_free(error);
  } else if (!result.launched) {
    result.error = QStringLiteral("no application handles the address");
  }
  return result;
}

}  // namespace platform
