// Tags of log lines and the level a message implies. A tag names the flow a line
// belongs to ("VPN", "AUTH", ...) so support can follow one flow through a file.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "app/shared/common/logging/log_level.h"

namespace app {

// Trimmed; empty or CJK -> "APP"; a flow word -> its flow tag; else upper-cased
// when at most 24 characters, otherwise "APP".
QString normalizeTag(QStringView tag);

// The flow tag of the first row whose word `lowerText` contains, if any.
std::optional<QString> matchFlowTag(QStringView lowerText);

// The tag a file line is filed under: the flow of tag + " " + message, else the
// normalised tag (a line tagged "APP" that mentions a token goes under "AUTH").
QString normalizeFileTag(QStringView tag, QStringView message);

// error / warning / info by the first row whose word the lower-cased message contains.
LogLevel inferLevelFromMessage(QStringView message);

}  // namespace app
