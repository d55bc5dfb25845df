#pragma once

// RFC 6238 passcodes as an authenticator app computes them: HMAC-SHA-1 over the
// 30-second step, six digits. The book checks with it; the tests type with it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testmanager {

// Base32 (RFC 4648, no padding needed, case-insensitive); nothing for other text.
std::optional<std::vector<unsigned char>> base32Decode(const std::string& text);
// The passcode of `secret` (Base32) for the step holding `at`.
std::string totpCode(const std::string& secret, std::chrono::system_clock::time_point at);
inline std::string totpNow(const std::string& secret) { return totpCode(secret, std::chrono::system_clock::now()); }
// `code` matches the step of `at` or one step either side.
bool totpMatches(const std::string& secret, const std::string& code,
                 std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
// "otpauth://totp/<issuer>:<account>?secret=...&issuer=...".
std::string otpauthAddress(const std::string& issuer, const std::string& account, const std::string& secret);

}  // namespace testmanager
