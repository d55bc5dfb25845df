// Small text helpers the desktop VPN service's sources share for their log lines
// (private to those sources).
#pragma once

#include <QString>

#include <string>

#include "ui_engine/codec/platform_error.h"

namespace yarv::desktop_vpn {

inline const char* flag(bool value) { return value ? "true" : "false"; }

inline std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

inline std::string describe(const uiengine::PlatformError& error) { return error.code + ": " + error.message; }

}  // namespace yarv::desktop_vpn
