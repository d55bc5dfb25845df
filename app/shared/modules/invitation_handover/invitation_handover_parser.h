// Checks an "orbelan://invite?v=2&code=...&manager=..." link strictly and accepts it
// only for the manager the client is joined to.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "app/shared/modules/invitation_handover/invitation_handover_request.h"

namespace app {

class InvitationHandoverParser {
 public:
  static constexpr qsizetype kMaxCodeLength = 256;
  static constexpr qsizetype kMaxManagerLength = 255;
  static constexpr int kLifetimeSeconds = 300;

  // A request expiring 300 s from now (kit clock), or none.
  static std::optional<InvitationHandoverRequest> tryParse(const QString& link, const QString& currentManagerAddress);
  // A well-formed invitation whose manager is not the current one.
  static bool hasManagerMismatch(const QString& link, const QString& currentManagerAddress);
  static std::optional<InvitationSchemeValues> tryParseSchemeValues(const QUrl& uri);
  static std::optional<QUrl> tryParseManager(const QString& value);
  // Same host ignoring case, same port with 443 for none.
  static bool isCurrentManager(const QUrl& linkManager, const QUrl& currentManager);
};

}  // namespace app
