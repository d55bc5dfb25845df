/*
 * Tells whether a text names an asset and turns it into a file path. The text is split into an
 * optional package and a path, which are then joined to the asset root. The root is shared by the
 * whole process and read at each lookup, so setting it affects only later lookups.
 */
#include "app/component_kit/components/micon/micon_assets.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <QCoreApplication>
#include <QDir>

#include "app/component_kit/core/text_form.h"

namespace tolm::micon {
namespace {

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

QString& configuredRoot() {
  static QString root;
  return root;
}

}  // namespace

bool looksLikeAssetPath(std::string_view text) {
  if (text.find('/') != std::string_view::npos) {
    return true;
  }
  const std::string lower = lowerCase(text);
  for (std::string_view suffix : {".svg", ".png", ".webp", ".jpg", ".jpeg", ".gif"}) {
    if (endsWith(lower, suffix)) {
      return true;
    }
  }
  return false;
}

PackageAsset parsePackageAsset(std::string_view text) {
  // The first group stops at the first slash, so "package:ui/img/a.png" gives "ui" and
  // "img/a.png".
  static const std::regex pattern("^package:([^/]+)/(.+)$");
  const std::string trimmed(strip(text));
  std::smatch match;
  if (std::regex_match(trimmed, match, pattern)) {
    return {match[1].str(), match[2].str()};
  }
  return {std::nullopt, std::string(text)};
}

void setAssetRoot(const QString& folder) { configuredRoot() = folder; }

QString assetRoot() {
  if (!configuredRoot().isEmpty()) {
    return configuredRoot();
  }
  // The default needs an existing QCoreApplication, which supplies the executable's folder.
  return QCoreApplication::applicationDirPath() + QStringLiteral("/assets");
}

QString assetFilePath(const PackageAsset& asset) {
  const QString path = QString::fromStdString(asset.path);
  // Only a path without a package can bypass the root; with one, even a path starting with "/"
  // lands below the package's folder.
  if (!asset.package && (path.startsWith(QStringLiteral(":/")) || QDir::isAbsolutePath(path))) {
    return path;
  }
  QString folder = assetRoot();
  if (asset.package) {
    folder += QStringLiteral("/packages/") + QString::fromStdString(*asset.package);
  }
  return QDir::cleanPath(folder + QLatin1Char('/') + path);
}

}  // namespace tolm::micon
