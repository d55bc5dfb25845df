#pragma once

// The demo's pictures, made at start: the QR code of the authenticator setup and the
// screenshot of the answered feedback thread (shapes only: no fonts without a display).

#include <string>

namespace demo {

// A PNG of the QR code that holds `text`; empty when it cannot be made.
std::string qrPng(const std::string& text);
// A PNG that looks like a small window with a list and a button.
std::string screenshotPng();

}  // namespace demo
