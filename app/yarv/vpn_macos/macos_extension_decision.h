// What the macOS client decides from the system's answers about its packet-tunnel
// extension: whether a failed start means the extension is switched off, which
// system version the guide is written for, and which guide text to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yarv {

// The system's last start error of the packet tunnel.
struct MacOSStartError {
  std::string domain;
  int64_t code = 0;
  std::string message;
  std::string debug;
};

struct ExtensionJudgement {
  bool diskImageBuild = false;
  // The extension probe also takes "inactive" in the debug text.
  bool debugInactiveCounts = false;
};

// True when the error says the extension is disabled or not yet approved.
bool isExtensionDisabledError(const std::optional<MacOSStartError>& error, ExtensionJudgement judgement = {});

// The major version in the system version text ("Version 14.4.1 (Build 23E224)"
// gives 14); -1 when there is none.
int macOSMajorVersion(std::string_view versionText);

// The translation key of the guide for a major version.
std::string extensionGuideKey(int majorVersion);

}  // namespace yarv
