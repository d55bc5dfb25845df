// The feedback export: the account's recent daily log files joined into one text.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace app {

// days clamped to 1..7; local midnight of the calendar day (days - 1) days before
// `now`'s day, so a day with a daylight-saving change is still a whole day.
QDateTime logExportRangeStart(const QDateTime& now, int days);

// "2025-03-01T00:00:00.000": local date and time without a zone.
QString formatExportTime(const QDateTime& time);

struct ExportedLogFile {
  QString name;
  QString renderedContent;
};

// "Orbelan feedback log export", the range, an empty line, then per file
// "--- name ---", its rendered content and an empty line; each line ends in "\n".
QString composeLogExport(const QDateTime& rangeStart, const QDateTime& now, const std::vector<ExportedLogFile>& files);

// Reads the non-empty dated files of `folder` whose date lies in the range, oldest
// first, rendered. Nothing when a file cannot be read (the export then fails);
// an empty text when no file is left.
std::optional<QString> exportRecentLogFiles(const QString& folder, const QDateTime& now, int days);

}  // namespace app
