/*
 * Turns an icon name or image path into an image of the requested size. A name in the glyph table
 * is rendered from its built-in document in the given colour; otherwise a name that looks like a
 * path is loaded as a package asset, without that colour. No value means the name led to no icon,
 * while an SVG file that cannot be opened gives a null image.
 */
#include "app/component_kit/components/mbutton_set/mbutton_set_icon.h"

#include <QFile>

#include "app/component_kit/components/micon/micon_assets.h"
#include "app/component_kit/components/micon/micon_icon_table.h"
#include "app/component_kit/components/micon/micon_rendering.h"
#include "app/component_kit/core/text_form.h"

namespace tolm::mbutton_set {
namespace {

// Several names may share a glyph, such as "plus" and "add". Keys are matched with their exact
// case.
constexpr std::pair<std::string_view, std::string_view> kGlyphs[] = {
    {"account", "account"},   {"addCircle", "addCircle"},     {"admin", "admin"},
    {"alarm", "alarm"},       {"arrowFill", "arrowFill"},     {"chartBar", "chartBar"},
    {"confirm", "confirm"},   {"deleteCircle", "deleteCircle"}, {"eyesClose", "eyesClose"},
    {"add", "add"},           {"plus", "add"},                {"close", "close"},
    {"cancel", "close"},      {"search", "search"},           {"delete", "delete"},
    {"remove", "delete"},     {"edit", "edit"},               {"save", "save"},
    {"download", "download"}, {"export", "download"},         {"upload", "upload"},
    {"import", "upload"},
};

bool isImagePath(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // A slash alone is enough, so "icons/ok" counts as a path without an extension; "OK.PNG" counts
  // by its suffix.
  if (lower.find('/') != std::string::npos) {
    return true;
  }
  for (std::string_view suffix : {".png", ".svg", ".webp", ".jpg", ".jpeg"}) {
    // The length is checked first because the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> iconDataFromName(std::string_view name) {
  const std::string_view trimmed = strip(name);
  for (const auto& [key, glyph] : kGlyphs) {
    if (key == trimmed) {
      return std::string(glyph);
    }
  }
  return std::nullopt;
}

std::optional<QImage> buildMButtonSetIcon(std::string_view name, const QColor& color, double size,
                                          double devicePixelRatio) {
  const std::string_view trimmed = strip(name);
  if (trimmed.empty() || size <= 0) {
    return std::nullopt;
  }
  const QSizeF box(size, size);
  // The table goes before the path check, and a listed name without a document ends here instead
  // of being tried as a file.
  if (auto glyph = iconDataFromName(trimmed)) {
    if (auto document = micon::tableDocument(*glyph)) {
      return micon::renderSvg(QByteArray(document->data(), static_cast<qsizetype>(document->size())),
                              box, color, devicePixelRatio);
    }
    return std::nullopt;
  }
  if (!isImagePath(trimmed)) {
    return std::nullopt;
  }
  const micon::PackageAsset asset = micon::parsePackageAsset(trimmed);
  const QString file = micon::assetFilePath(asset);
  if (QString::fromStdString(asset.path).endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
      return QImage();
    }
    return micon::renderSvg(source.readAll(), box, std::nullopt, devicePixelRatio);
  }
  return micon::renderRaster(QImage(file), box, std::nullopt, devicePixelRatio);
}

}  // namespace tolm::mbutton_set
