// Whether the session's access token came from a password sign-in: its payload's
// claim "credential_type" is "password". The signature is not examined; the answer
// only decides whether a password change signs the user out.
#pragma once

#include <QString>

namespace app {

// Any token that is not three dot-separated parts, or whose middle part is not
// base64url-encoded UTF-8 JSON, answers false.
bool isPasswordLoginToken(const QString& accessToken);

// The stored access token's answer.
bool isPasswordLoginSession();

}  // namespace app
