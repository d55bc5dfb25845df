/*
 * Looks up colours and lengths by token path and puts the caller's or the token's fallback in
 * place when the resolver gives no value; detail does the same for the typed accessors, always
 * with the shared resolver.
 */
#include "app/component_kit/theme/tolm_semantic_theme.h"

#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace tolm_semantic_theme {

const ThemeResolver& resolver() {
  // The resolver keeps only a pointer, which is enough because tolmTheme() returns a reference to
  // a tree that lives for the whole run.
  static const ThemeResolver shared(tolmTheme());
  return shared;
}

QColor color(std::string_view path, const QColor& fallback) {
  return resolver().resolveColor(Json(path)).value_or(fallback);
}

double dimension(std::string_view path, double fallback) {
  return resolver().resolveDimension(Json(path)).value_or(fallback);
}

QColor color(const ThemeResolver& resolver, const SemanticColorToken& token) {
  // fromRgba keeps the alpha byte, which QColor's own QRgb constructor would replace with full
  // opacity.
  return resolver.resolveColor(Json(token.path)).value_or(QColor::fromRgba(token.fallback));
}

double dimension(const ThemeResolver& resolver, const SemanticDimensionToken& token) {
  return resolver.resolveDimension(Json(token.path)).value_or(token.fallback);
}

}  // namespace tolm_semantic_theme

namespace detail {

QColor semanticColor(const SemanticColorToken& token) {
  return tolm_semantic_theme::color(tolm_semantic_theme::resolver(), token);
}

double semanticDimension(const SemanticDimensionToken& token) {
  return tolm_semantic_theme::dimension(tolm_semantic_theme::resolver(), token);
}

}  // namespace detail
}  // namespace tolm
