#include "app/shared/common/logging/log_file_renderer.h"

#include <QLocale>
#include <variant>

#include "app/shared/common/logging/governed_log_event.h"
#include "app/shared/common/logging/log_time_format.h"

namespace app {

namespace {

bool startsWithBrace(QStringView line) {
  const QStringView trimmed = line.trimmed();
  return trimmed.startsWith(u'{');
}

QString renderEventLine(QStringView line) {
  auto decoded = GovernedLogEvent::fromJsonLine(line);
  if (const auto* failure = std::get_if<GovernedLogDecodeFailure>(&decoded)) {
    return QStringLiteral("[WARNING] [LOG] log.record.unreadable reason=") + governedLogDecodeFailureText(*failure);
  }
  const auto& event = std::get<GovernedLogEvent>(decoded);
  return formatLocalLogTime(event.occurredAt()) + QStringLiteral(" [") + logLevelLabel(event.level()) +
         QStringLiteral("] [") + logTagText(event.tag()) + QStringLiteral("] ") + event.renderHumanMessage();
}

}  // namespace

LogFileRenderResult LogFileContentRenderer::render(QStringView content) {
  const auto lines = content.split(u'\n');
  bool anyEvent = false;
  for (QStringView line : lines) {
    if (startsWithBrace(line)) {
      anyEvent = true;
      break;
    }
  }
  if (!anyEvent) {
    return {content.toString()};
  }
  QString out;
  out.reserve(content.size());
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out.append(u'\n');
    }
    if (startsWithBrace(lines[i])) {
      out.append(renderEventLine(lines[i]));
    } else {
      out.append(lines[i]);
    }
  }
  return {out};
}

}  // namespace app
