#include "app/shared/common/logging/log_export.h"

#include <QFile>
#include <algorithm>

#include "app/shared/common/logging/log_file_renderer.h"
#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/log_time_format.h"

namespace app {

QDateTime logExportRangeStart(const QDateTime& now, int days) {
  days = std::clamp(days, 1, 7);
  const QDate first = now.toLocalTime().date().addDays(-(days - 1));
  // startOfDay: where midnight falls into a clock change, the day's first moment.
  return first.startOfDay(Qt::LocalTime);
}

QString formatExportTime(const QDateTime& time) {
  QString text = formatLocalLogTime(time);
  text[10] = u'T';
  return text;
}

QString composeLogExport(const QDateTime& rangeStart, const QDateTime& now, const std::vector<ExportedLogFile>& files) {
  QString text = QStringLiteral("Orbelan feedback log export\n");
  text.append(QStringLiteral("range_start=")).append(formatExportTime(rangeStart)).append(u'\n');
  text.append(QStringLiteral("range_end=")).append(formatExportTime(now)).append(u'\n');
  text.append(u'\n');
  for (const auto& file : files) {
    text.append(QStringLiteral("--- ")).append(file.name).append(QStringLiteral(" ---\n"));
    text.append(file.renderedContent).append(u'\n');
    text.append(u'\n');
  }
  return text;
}

std::optional<QString> exportRecentLogFiles(const QString& folder, const QDateTime& now, int days) {
  const QDateTime rangeStart = logExportRangeStart(now, days);
  struct Candidate {
    QDate date;
    QFileInfo info;
  };
  std::vector<Candidate> chosen;
  for (const QFileInfo& info : listLogFiles(folder)) {
    const auto date = logFileNameDate(info.fileName());
    if (!date || info.size() == 0) {
      continue;
    }
    const QDateTime midnight = date->startOfDay(Qt::LocalTime);
    if (midnight >= rangeStart && midnight <= now) {
      chosen.push_back({*date, info});
    }
  }
  if (chosen.empty()) {
    return QString();
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Candidate& a, const Candidate& b) { return a.date < b.date; });

  std::vector<ExportedLogFile> files;
  files.reserve(chosen.size());
  for (const auto& candidate : chosen) {
    QFile file(candidate.info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
      return std::nullopt;
    }
    const QString content = QString::fromUtf8(file.readAll());
    files.push_back({candidate.info.fileName(), LogFileContentRenderer::render(content).text});
  }
  return composeLogExport(rangeStart, now, files);
}

}  // namespace app
