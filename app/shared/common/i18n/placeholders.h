// Filling translated texts: "@name" placeholders by name, and the two texts of the
// download page that take "%s" in order.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace i18n {

// Name and value of one "@name" placeholder.
using Params = std::vector<std::pair<QString, QString>>;

// For each pair in order, every "@" + name in `text` becomes the value; a
// placeholder without a value stays as it is.
QString fillPlaceholders(QString text, const Params& params);

// Each "%s" in turn takes the next value; extra "%s" stay, extra values are dropped.
QString fillPositional(const QString& text, const QStringList& values);

// The "@name" placeholder names in `text` (ASCII letters and digits after the "@").
QStringList placeholderNames(const QString& text);

}  // namespace i18n
