// Hands an address to the desktop's default application for its scheme. Unlike a
// launcher that only reports that a helper process started, this answers whether an
// application took the address: a scheme nobody handles ("otpauth:" on most
// desktops) fails here with the reason.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

struct UriLaunchResult {
  bool launched = false;
  QString error;  // why it failed; empty when launched
};

// `encodedUri` is passed on byte for byte (already percent-encoded).
UriLaunchResult launchDefaultForUri(const QByteArray& encodedUri);

}  // namespace platform
