/*
 * Pins the text rules for icon assets: which names count as paths, how a package prefix is split
 * off and where a path lands on disk. The asset root is shared by the whole process, so the last
 * test clears it again.
 */
#include <gtest/gtest.h>

#include "app/component_kit/components/micon/micon_assets.h"

namespace {

using tolm::micon::looksLikeAssetPath;
using tolm::micon::PackageAsset;
using tolm::micon::parsePackageAsset;

TEST(MIconAssets, LooksLikeAssetPath) {
  struct Case {
    const char* text;
    bool expected;
  };
  // A slash or a known suffix in any letter case makes a path; "svg" has no dot and stays a name.
  const Case cases[] = {
      {"add", false},          {"images/logo", true},  {"logo.SVG", true},
      {"photo.Jpeg", true},    {"x.webp", true},       {"anim.gif", true},
      {"icon.png", true},      {"svg", false},         {"", false},
      {"package:kit/a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeAssetPath(c.text), c.expected) << c.text;
  }
}

TEST(MIconAssets, ParsePackageAsset) {
  EXPECT_EQ(parsePackageAsset(" package:brand/icons/logo.png "),
            (PackageAsset{"brand", "icons/logo.png"}));
  // Without a package or a path after it the prefix is not split, and the whole text is kept as
  // the path.
  EXPECT_EQ(parsePackageAsset("package:brand/"), (PackageAsset{std::nullopt, "package:brand/"}));
  EXPECT_EQ(parsePackageAsset("package:/a.png"), (PackageAsset{std::nullopt, "package:/a.png"}));
  EXPECT_EQ(parsePackageAsset("icons/logo.png"), (PackageAsset{std::nullopt, "icons/logo.png"}));
}

TEST(MIconAssets, FilesLiveBelowTheAssetRoot) {
  tolm::micon::setAssetRoot("/opt/app/assets");
  EXPECT_EQ(tolm::micon::assetFilePath({std::nullopt, "icons/a.png"}),
            QString("/opt/app/assets/icons/a.png"));
  EXPECT_EQ(tolm::micon::assetFilePath({"brand", "b.svg"}),
            QString("/opt/app/assets/packages/brand/b.svg"));
  // A leading colon marks a Qt resource, which does not lie below the root.
  EXPECT_EQ(tolm::micon::assetFilePath({std::nullopt, ":/res/c.png"}), QString(":/res/c.png"));
  tolm::micon::setAssetRoot({});
}

}  // namespace
