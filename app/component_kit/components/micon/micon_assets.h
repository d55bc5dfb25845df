#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace tolm::micon {

// `looksLikeAssetPath`: the text contains "/" or ends (in lower case) with ".svg",
// ".png", ".webp", ".jpg", ".jpeg" or ".gif".
bool looksLikeAssetPath(std::string_view text);

// An asset path split into its package and its path within that package.
struct PackageAsset {
  std::optional<std::string> package;
  std::string path;

  friend bool operator==(const PackageAsset&, const PackageAsset&) = default;
};

// `parsePackageAsset`: "package:<name>/<path>" (the text trimmed; the name holds no
// "/") gives that package and path; anything else no package and the text unchanged.
PackageAsset parsePackageAsset(std::string_view text);

// Where asset files live: the application's asset folder (by default "assets" next to
// the executable); a package's assets are in "packages/<package>/" below it.
void setAssetRoot(const QString& folder);
QString assetRoot();

// The file of an asset. Absolute paths and Qt resource paths (":/...") are used as
// they are.
QString assetFilePath(const PackageAsset& asset);

}  // namespace tolm::micon
