#include "app/component_kit/components/mmodal/m_modal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mmodal/mmodal_sizing.h"
#include "app/component_kit/components/mmodal/mmodal_text.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_read.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/responsive_variant.h"

namespace tolm {
namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  const std::string_view trimmed = strip(*text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

int rounded(double value) { return static_cast<int>(std::lround(value)); }

// The height a part wants at `width`, within its own limits.
int naturalHeight(const QWidget* part, int width) {
  int height = part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
  if (height < 0) {
    height = 0;
  }
  return std::clamp(height, part->minimumHeight(), part->maximumHeight());
}

// Title and body text styles: colour, size, weight, line height.
MModalText* styledText(const ThemeResolver& resolver, const Json& appearance, const std::string& prefix,
                       const std::string& text, QColor color, double size, Qt::Alignment alignment) {
  const auto key = [&](const char* name) { return prefix + name; };
  QFont font;
  font.setPixelSize(std::max(1, rounded(styleDimension(resolver, appearance, key("FontSize")).value_or(size))));
  font.setWeight(static_cast<QFont::Weight>(
      mmodal::fontWeight(styleDimension(resolver, appearance, key("FontWeight")))));
  return new MModalText(QString::fromStdString(text), font,
                        styleColor(resolver, appearance, key("Color")).value_or(color),
                        styleDimension(resolver, appearance, key("LineHeight")).value_or(1.5), alignment);
}

// The accessibility identifier of a text; its key is the identifier too.
void withSemanticIdentifier(QWidget* text, const std::optional<std::string>& identifier) {
  if (auto id = nonEmpty(identifier)) setIdentifier(text, QString::fromStdString(*id));
}

// The scrolling body's content. It asks for no minimum size of its own: a
// word-wrapped text's minimum (one word per line) would make the scroll area show a
// scroll bar, and wrap narrower, for a body that fits the card. The scroll area
// sizes it by its height for the viewport's width instead.
class BodyHolder final : public QWidget {
 public:
  BodyHolder() {
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setAutoFillBackground(false);
  }
  QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

MModal::MModal(MModalProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A dialog named by its title (a message alone names it too) that tells its message.
  setAccessibleKind(this, AccessibleKind::dialog);
  const QString title = QString::fromStdString(props_.title).simplified();
  const QString message = props_.bodyIsText ? QString::fromStdString(props_.bodyText).simplified() : QString();
  setAccessibleName(title.isEmpty() ? message : title);
  setAccessibleDescription(message);
  const VariantConfig resolved = resolvedVariant();
  build(resolved);
  followParent();
  relayout();
}

MModal::~MModal() {
  if (watchedParent_) {
    watchedParent_->removeEventFilter(this);
  }
  if (watchedWindow_) {
    watchedWindow_->removeEventFilter(this);
  }
}

std::optional<double> MModal::offeredWidth() const {
  if (availableWidth_) return *availableWidth_;
  if (parentWidget()) return parentWidget()->width();
  return std::nullopt;
}

std::optional<double> MModal::viewportWidth() const {
  return window() != this ? std::optional<double>(window()->width()) : std::nullopt;
}

VariantConfig MModal::resolvedVariant() const {
  // No space known: the breakpoints stay unresolved (an infinite width changes nothing).
  return resolveResponsiveVariantConfig(props_.variant, viewportWidth(),
                                        offeredWidth().value_or(std::numeric_limits<double>::infinity()));
}

void MModal::followParent() {
  if (watchedParent_ != parentWidget()) {
    if (watchedParent_) watchedParent_->removeEventFilter(this);
    watchedParent_ = parentWidget();
    if (watchedParent_) watchedParent_->installEventFilter(this);
  }
  QWidget* top = window() != this ? window() : nullptr;
  if (watchedWindow_ != top) {
    if (watchedWindow_ && watchedWindow_ != watchedParent_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (watchedWindow_ && watchedWindow_ != watchedParent_) watchedWindow_->installEventFilter(this);
  }
}

void MModal::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) {
    // Built through the registry or put into a layout later: size from the new parent.
    followParent();
    relayout();
  }
}

const Json& MModal::themeTree() const { return props_.theme ? *props_.theme : tolmTheme(); }

void MModal::setAvailableSize(std::optional<double> width, std::optional<double> height) {
  availableWidth_ = width;
  availableHeight_ = height;
  relayout();
}

bool MModal::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize &&
      ((watched == watchedParent_ && !availableWidth_) || watched == watchedWindow_)) {
    relayout();
  }
  return QWidget::eventFilter(watched, event);
}

void MModal::clearParts() {
  // The caller's widgets leave the card's tree before the parts holding them go.
  for (QWidget* kept : {props_.bodyIsText ? nullptr : props_.bodyWidget, props_.footerWidget}) {
    if (kept) {
      kept->hide();
      kept->setParent(nullptr);
    }
  }
  delete layout();
  for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete part;
  setGraphicsEffect(nullptr);
  titleRow_ = nullptr;
  titleText_ = nullptr;
  titleIcon_ = nullptr;
  body_ = nullptr;
  scroll_ = nullptr;
  footer_ = nullptr;
  bodyIndent_ = 0;
}

void MModal::build(const VariantConfig& variant) {
  const ThemeResolver resolver(themeTree());
  builtVariant_ = variant;
  builtBreakpoints_ = offeredWidth() ? activeBreakpointIds(props_.variant, *offeredWidth()) : std::vector<std::string>{};
  const Json& layout = variant.layout();
  const Json& appearance = variant.appearance();

  padding_ =
      mmodal::resolveInsets(jsonValueEntry(layout, "contentPadding"), resolver).value_or(QMarginsF(20, 20, 20, 20));
  background_ = styleColor(resolver, appearance, "backgroundColor").value_or(QColor(Qt::white));
  borderColor_ = styleColor(resolver, appearance, "borderColor").value_or(QColor(0, 0, 0, 0));
  borderWidth_ = styleDimension(resolver, appearance, "borderWidth").value_or(0);
  radius_ = styleDimension(resolver, appearance, "borderRadius").value_or(8);
  bodyGap_ = styleDimension(resolver, layout, "bodyGap").value_or(16);
  footerGap_ = styleDimension(resolver, layout, "footerGap").value_or(20);
  const double iconSize = styleDimension(resolver, layout, "iconSize").value_or(24);
  const double iconGap = styleDimension(resolver, layout, "iconGap").value_or(12);
  const QMarginsF iconPadding =
      mmodal::resolveInsets(jsonValueEntry(layout, "iconPadding"), resolver).value_or(QMarginsF());

  // The shadow: nothing for an absent, blank or "none" value.
  if (const Json* shadowValue = jsonValueEntry(appearance, "shadow")) {
    const std::string path(strip(textForm(*shadowValue)));
    if (!path.empty() && path != "none") {
      if (auto shadow = resolver.resolveShadow(path)) {
        auto* effect = new QGraphicsDropShadowEffect(this);
        effect->setColor(shadow->color);
        effect->setOffset(shadow->offset);
        effect->setBlurRadius(shadow->blurRadius);
        setGraphicsEffect(effect);
      }
    }
  }

  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->setContentsMargins(rounded(padding_.left()), rounded(padding_.top()), rounded(padding_.right()),
                             rounded(padding_.bottom()));

  const std::optional<std::string> title = nonEmpty(props_.title);
  const std::optional<std::string> icon = title ? nonEmpty(props_.icon) : std::nullopt;
  if (title) {
    titleRow_ = new QWidget(this);
    titleRow_->setObjectName(QStringLiteral("mmodal-title-row"));
    auto* row = new QHBoxLayout(titleRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (icon) {
      auto* box = new QWidget(titleRow_);
      box->setFixedSize(rounded(iconSize), rounded(iconSize));
      auto* boxLayout = new QVBoxLayout(box);
      boxLayout->setContentsMargins(rounded(iconPadding.left()), rounded(iconPadding.top()),
                                    rounded(iconPadding.right()), rounded(iconPadding.bottom()));
      MIconProps iconProps;
      iconProps.variant = micon::embeddedIconVariant();
      iconProps.icon = *icon;
      iconProps.fill = props_.iconColor;
      iconProps.fillUnset = !props_.iconColor.has_value();
      iconProps.width = std::max(0.0, iconSize - iconPadding.left() - iconPadding.right());
      iconProps.height = std::max(0.0, iconSize - iconPadding.top() - iconPadding.bottom());
      iconProps.theme = &themeTree();
      titleIcon_ = new MIcon(std::move(iconProps), box);
      boxLayout->addWidget(titleIcon_, 0, Qt::AlignCenter);
      row->addWidget(box, 0, Qt::AlignTop);
      row->addSpacing(rounded(iconGap));
      bodyIndent_ = iconSize + iconGap;
    }
    titleText_ = styledText(resolver, appearance, "title", *title, QColor(0x30, 0x31, 0x33), 16, Qt::AlignLeft);
    withSemanticIdentifier(titleText_, props_.titleSemanticIdentifier);
    row->addWidget(titleText_, 1, Qt::AlignTop);
    column->addWidget(titleRow_);
  }

  if (props_.bodyIsText) {
    const std::string align = jsonValueEntry(appearance, "bodyTextAlign")
                                  ? std::string(strip(textForm(appearance["bodyTextAlign"])))
                                  : "";
    const Qt::Alignment alignment = align == "center" ? Qt::AlignHCenter : align == "end" ? Qt::AlignRight : Qt::AlignLeft;
    auto* text = styledText(resolver, appearance, "body", props_.bodyText, QColor(0x60, 0x62, 0x66), 14, alignment);
    withSemanticIdentifier(text, props_.bodyTextSemanticIdentifier);
    body_ = text;
  } else {
    body_ = props_.bodyWidget;
  }

  if (body_) {
    if (titleRow_) {
      column->addSpacing(rounded(bodyGap_));
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("mmodal-body"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* holder = new BodyHolder;
    auto* holderLayout = static_cast<QVBoxLayout*>(holder->layout());
    holderLayout->setContentsMargins(rounded(bodyIndent_), 0, 0, 0);
    holderLayout->addWidget(body_);
    body_->show();
    holderLayout->addStretch(1);
    scroll_->setWidget(holder);
    holder->setAutoFillBackground(false);  // setWidget turns it on; the card shows through
    scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // A short card takes its room from the body, down to nothing, never from the footer.
    scroll_->setMinimumHeight(1);
    column->addWidget(scroll_, 1);
  }

  if (props_.footerWidget) {
    footer_ = props_.footerWidget;
    if (titleRow_ || body_) {
      column->addSpacing(rounded(footerGap_));
    }
    column->addWidget(footer_);
    footer_->show();
  }
  column->addStretch(0);
}

int MModal::titleHeight(int innerWidth) const {
  int height = titleText_->heightForWidth(innerWidth - rounded(bodyIndent_));
  if (titleIcon_) {
    height = std::max(height, titleIcon_->parentWidget()->height());
  }
  return height;
}

int MModal::contentHeight(int innerWidth) const {
  double height = 0;
  if (titleRow_) {
    height += titleHeight(innerWidth);
    if (body_) height += rounded(bodyGap_);
  }
  if (body_) {
    const int bodyWidth = innerWidth - rounded(bodyIndent_);
    height += naturalHeight(body_, bodyWidth);
  }
  if (footer_) {
    if (titleRow_ || body_) height += rounded(footerGap_);
    height += naturalHeight(footer_, innerWidth);
  }
  return static_cast<int>(std::ceil(height + rounded(padding_.top()) + rounded(padding_.bottom())));
}

void MModal::relayout() {
  // The variant's breakpoints are measured against the space offered now; when that
  // changes which are active, the parts are built again from the new variant.
  const std::vector<std::string> active =
      offeredWidth() ? activeBreakpointIds(props_.variant, *offeredWidth()) : std::vector<std::string>{};
  if (active != builtBreakpoints_) {
    const VariantConfig resolved = resolvedVariant();
    clearParts();
    build(resolved);
  }
  const ThemeResolver resolver(themeTree());
  mmodal::SizeInputs inputs;
  if (availableWidth_) {
    inputs.availableWidth = *availableWidth_;
    inputs.availableHeight = availableHeight_.value_or(std::nullopt);
  } else if (parentWidget()) {
    inputs.availableWidth = parentWidget()->width();
    inputs.availableHeight = parentWidget()->height();
  }
  if (window() != this) {
    inputs.viewportWidth = window()->width();
    inputs.viewportHeight = window()->height();
  }
  inputs.width = props_.width;
  inputs.height = props_.height;
  const mmodal::CardSize card = mmodal::cardSize(builtVariant_.layout(), resolver, inputs);
  const int width = rounded(card.width);
  const int innerWidth = width - rounded(padding_.left()) - rounded(padding_.right());
  if (scroll_ && body_) {
    // The body's area grows no taller than the body; extra card height stays below.
    const int bodyWidth = innerWidth - rounded(bodyIndent_);
    scroll_->setMaximumHeight(naturalHeight(body_, bodyWidth));
  }
  if (titleRow_) {
    // The title keeps its height; a short card takes the space from the body.
    titleRow_->setFixedHeight(titleHeight(innerWidth));
  }
  const int content = contentHeight(innerWidth);
  const double height = card.height.value_or(std::clamp<double>(content, card.range.minHeight, card.range.maxHeight));
  if (scroll_) {
    // Whether the body scrolls follows from the card's height. The scroll area's own
    // guess can lag behind a resize (it may have judged the body at an older width)
    // and would then keep a bar that makes the text wrap narrower and taller.
    const bool fits = rounded(height) >= content;
    scroll_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // A body with nothing to scroll is no Tab stop; one that scrolls can be scrolled
    // from the keyboard.
    scroll_->setFocusPolicy(fits ? Qt::NoFocus : Qt::StrongFocus);
  }
  setFixedSize(width, rounded(height));
}

void MModal::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  const double radius = std::min(radius_, std::min(box.width(), box.height()) / 2);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, background_);
  if (borderWidth_ > 0) {
    const double half = borderWidth_ / 2;
    painter.setPen(QPen(borderColor_, borderWidth_));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                            std::max(0.0, radius - half));
  }
}

}  // namespace tolm
