/*
 * Turns a variant and a list of button data into a laid-out set of button widgets over an optional
 * background. build() resolves the variant against the window's width if it has breakpoints and
 * passes the result to buildResolved(), which deletes the old buttons and layout and makes new
 * ones. Resizes of the set or its window lead back to build() only when the active breakpoints
 * change, while showing a set with breakpoints always does. Pointers from items() therefore do not
 * survive a rebuild.
 */
#include "app/component_kit/components/mbutton_set/m_button_set.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/components/mbutton_set/mbutton_set_flow_layout.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_style.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/responsive_variant.h"

namespace tolm {
namespace {

enum class Align { start, end, center, between, around, stretch };

// A missing key, a layout that is not an object and an unknown word all give center.
Align alignOf(const Json& layout, const char* key) {
  const Json* value = layout.is_object() && layout.contains(key) ? &layout[key] : nullptr;
  const std::string word = value ? std::string(strip(textForm(*value))) : std::string();
  if (word == "start") return Align::start;
  if (word == "end") return Align::end;
  if (word == "between" || word == "space-between") return Align::between;
  if (word == "around" || word == "space-around") return Align::around;
  if (word == "stretch") return Align::stretch;
  return Align::center;
}

// Cross-axis alignment of a row's or column's buttons.
Qt::Alignment crossAlignment(Align align, bool column) {
  switch (align) {
    case Align::start: return column ? Qt::AlignLeft : Qt::AlignTop;
    case Align::end: return column ? Qt::AlignRight : Qt::AlignBottom;
    // An empty alignment lets the box layout fill the whole cell with the button.
    case Align::stretch: return {};
    default: return column ? Qt::AlignHCenter : Qt::AlignVCenter;
  }
}

// An absent entry and one that does not resolve both count as 0.
double dimensionAt(const ThemeResolver& resolver, const Json& map, const char* key) {
  const Json* value = jsonValueEntry(map, key);
  return value ? resolver.resolveDimension(*value).value_or(0) : 0;
}

// Fractions are cut off and the result held to 1..100: "2.9" gives 2, "0" gives 1 and "250" gives
// 100. Missing, unparsable or non-finite values give 1.
int flexWeightOf(const Json& style) {
  const Json* value = jsonValueEntry(style, "flexWeight");
  if (!value) {
    return 1;
  }
  const auto number = parseReal(textForm(*value));
  if (!number || !std::isfinite(*number)) {
    return 1;
  }
  return std::clamp(static_cast<int>(std::trunc(*number)), 1, 100);
}

// A row or column that never gives a button less than its minimum. Qt's box layout
// squeezes items below their minimum when its widget is made smaller than the
// layout's minimum, and fixed-size buttons then overlap. Here the buttons keep their
// minimum and what does not fit runs past the far edge, as the set's minimum size
// told the host it would.
class UnsqueezedBoxLayout final : public QBoxLayout {
 public:
  using QBoxLayout::QBoxLayout;

  void setGeometry(const QRect& rect) override {
    // With a minimum of 300 pixels and a rect of 200, the buttons are placed as if 300 were
    // available, and 100 pixels run past the edge.
    const QSize least = minimumSize();
    QBoxLayout::setGeometry(QRect(rect.topLeft(), rect.size().expandedTo(least)));
  }
};

}  // namespace

MButtonSet::MButtonSet(MButtonSetProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  build();
}

MButtonSet::~MButtonSet() = default;

// The theme is held as a plain pointer and read again on every rebuild, so the caller must keep
// the tree alive as long as the set.
const Json& MButtonSet::themeTree() const { return props_.theme ? *props_.theme : tolmTheme(); }

std::vector<MButtonSetItem*> MButtonSet::items() const { return items_; }

void MButtonSet::build() {
  const bool hasBreakpoints = props_.variant.breakpoints().is_array() && !props_.variant.breakpoints().empty();
  if (!hasBreakpoints) {
    buildResolved(props_.variant, !props_.unboundedWidth);
    return;
  }
  // The set follows the window's width, as screens lay their footers out by it.
  const QWidget* top = window();
  // A set that is its own window and not yet visible has no settled viewport width, so none is
  // passed on and its own width picks the active ids.
  const std::optional<double> viewport =
      top != this || isVisible() ? std::optional<double>(top->width()) : std::nullopt;
  // Stored before the build, so that a resize event raised during it is compared with the new ids,
  // not the old ones.
  activeBreakpoints_ = activeBreakpointIds(props_.variant, viewport.value_or(width()));
  buildResolved(resolveResponsiveVariantConfig(props_.variant, viewport, width(),
                                               ResponsiveBreakpointBasis::viewport),
                !props_.unboundedWidth);
}

bool MButtonSet::hasBreakpoints() const {
  return props_.variant.breakpoints().is_array() && !props_.variant.breakpoints().empty();
}

void MButtonSet::followBreakpoints() {
  // A rebuild destroys the buttons and with them their focus, so a resize that stays within the
  // same breakpoints leaves them alone.
  if (hasBreakpoints() && activeBreakpointIds(props_.variant, window()->width()) != activeBreakpoints_) {
    build();
  }
}

void MButtonSet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  followBreakpoints();
}

void MButtonSet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!hasBreakpoints()) {
    return;
  }
  // The window's width decides, so follow the window's resizes too.
  if (window() != this && watchedWindow_ != window()) {
    if (watchedWindow_) {
      watchedWindow_->removeEventFilter(this);
    }
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  // The constructor may have resolved the variant before the set had its place in a window, so the
  // width is looked at again here.
  build();
}

bool MButtonSet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Resize) {
    followBreakpoints();
  }
  return QWidget::eventFilter(watched, event);
}

void MButtonSet::buildResolved(const VariantConfig& resolved, bool widthBounded) {
  // The list is emptied before the buttons are deleted, so items() cannot hand out a dangling
  // pointer meanwhile.
  const std::vector<MButtonSetItem*> previous = std::move(items_);
  items_.clear();
  for (MButtonSetItem* item : previous) {
    delete item;
  }
  // setLayout() refuses a widget that still has a layout, so the old one must go first.
  delete layout();
  background_.reset();
  // Limits from the previous build would otherwise stay, such as the fixed 0x0 of an empty set.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

  const size_t count = std::min(props_.data.size(), kMaxButtons);
  if (count == 0) {
    setFixedSize(0, 0);
    return;
  }

  const ThemeResolver resolver(themeTree());
  const Json& layoutMap = resolved.layout();
  const Json* directionValue = jsonValueEntry(layoutMap, "direction");
  // Any word other than the column and reverse ones ends up as a plain left-to-right row.
  const std::string direction = directionValue ? std::string(strip(textForm(*directionValue))) : "row";
  column_ = direction == "column" || direction == "column-reverse";
  const bool reverse = direction == "row-reverse" || direction == "column-reverse";
  const Json* wrapValue = jsonValueEntry(layoutMap, "wrap");
  wrap_ = wrapValue && strip(textForm(*wrapValue)) == "wrap";
  const double gap = dimensionAt(resolver, layoutMap, "gap");

  std::vector<Json> styles;
  bool someFactor = false;
  for (size_t i = 0; i < count; ++i) {
    styles.push_back(mbutton_set::buttonSetItemStyleAt(resolved, i));
    const MButtonSetDataItem& data = props_.data[i];
    // The button's own width goes before the style's. One button with a width factor is enough to
    // switch the whole set to sharing its width.
    const Json width = data.width ? Json(*data.width) : (styles.back().contains("width") ? styles.back()["width"] : Json());
    if (mbutton_set::widthFactorOf(&width)) {
      someFactor = true;
    }
  }
  const bool boundedRow = widthBounded && !column_;
  // Only a single row with a known width limit has a width to share out; a wrapping or unbounded
  // one keeps the buttons' own widths.
  fill_ = boundedRow && someFactor && !wrap_;

  for (size_t i = 0; i < count; ++i) {
    // A stretched column gives its buttons the full width, as a filled row does.
    const bool stretchButton = fill_ || (column_ && someFactor && !wrap_);
    std::function<void(int)> onTap;
    if (props_.onItemTap) {
      onTap = props_.onItemTap;
    }
    auto* item = new MButtonSetItem(static_cast<int>(i), props_.data[i], styles[i], themeTree(),
                                    stretchButton, props_.forcedState, std::move(onTap), this);
    // The part's key, unless the screen gave the button an identifier.
    if (item->objectName().isEmpty()) item->setObjectName(QStringLiteral("mbutton-set-item-%1").arg(i));
    items_.push_back(item);
  }
  // Only the order of the pointers changes: for three buttons items_ holds data indices 2, 1, 0,
  // and each button still reports its own index to onItemTap.
  if (reverse) {
    std::reverse(items_.begin(), items_.end());
    // Keyboard focus follows what the eye sees.
    for (size_t i = 1; i < items_.size(); ++i) {
      setTabOrder(items_[i - 1], items_[i]);
    }
  }

  const Align horizontal = alignOf(layoutMap, "horizontalAlign");
  const Align vertical = alignOf(layoutMap, "verticalAlign");
  const int gapPixels = static_cast<int>(std::lround(gap));
  QLayout* placement = nullptr;
  if (wrap_) {
    auto runAlign = MButtonSetFlowLayout::RunAlign::center;
    switch (horizontal) {
      case Align::start: runAlign = MButtonSetFlowLayout::RunAlign::start; break;
      case Align::end: runAlign = MButtonSetFlowLayout::RunAlign::end; break;
      case Align::between: runAlign = MButtonSetFlowLayout::RunAlign::between; break;
      case Align::around: runAlign = MButtonSetFlowLayout::RunAlign::around; break;
      // Runs have no stretched form, so stretch is centred here.
      default: break;
    }
    const Qt::Alignment cross = vertical == Align::start ? Qt::AlignTop
                                : vertical == Align::end ? Qt::AlignBottom
                                                         : Qt::AlignVCenter;
    auto* flow = new MButtonSetFlowLayout(gap, runAlign, cross);
    for (MButtonSetItem* item : items_) {
      flow->addWidget(item);
    }
    placement = flow;
  } else {
    auto* box = new UnsqueezedBoxLayout(column_ ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The style's default spacing would otherwise be added to the explicit gaps below.
    box->setSpacing(0);
    const Align main = column_ ? vertical : horizontal;
    // In a column with a width factor the alignment is left empty, so the buttons take the full
    // width whatever horizontalAlign says.
    const Qt::Alignment cross =
        column_ ? (someFactor ? Qt::Alignment() : crossAlignment(horizontal, true)) : crossAlignment(vertical, false);
    // In a filled row the buttons' weights take up the spare width, so spacers would only compete
    // with them.
    const bool stretches = !fill_;
    if (stretches && (main == Align::end || main == Align::center || main == Align::stretch || main == Align::around)) {
      box->addStretch(1);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) {
        if (gap > 0) {
          box->addSpacing(gapPixels);
        }
        if (stretches && main == Align::between) box->addStretch(1);
        // Two parts between buttons against one at each end give every button equal room on both
        // sides: three buttons with 60 spare pixels get 10, 20, 20 and 10.
        if (stretches && main == Align::around) box->addStretch(2);
      }
      // Styles are in data order while items_ may be reversed, so the lookup goes through index().
      // Weights 1 and 3 split 400 pixels into 100 and 300 if the buttons' size limits allow it.
      const int weight = fill_ ? flexWeightOf(styles[static_cast<size_t>(items_[i]->index())]) : 0;
      box->addWidget(items_[i], weight, cross);
    }
    if (stretches && (main == Align::start || main == Align::center || main == Align::stretch || main == Align::around)) {
      box->addStretch(1);
    }
    placement = box;
  }

  const int side = static_cast<int>(std::lround(dimensionAt(resolver, layoutMap, "horizontalPadding")));
  const int top = static_cast<int>(std::lround(dimensionAt(resolver, layoutMap, "paddingTop")));
  const int bottom = static_cast<int>(std::lround(dimensionAt(resolver, layoutMap, "paddingBottom")));
  placement->setContentsMargins(side, top, side, bottom);
  setLayout(placement);

  if (auto color = resolver.resolveColor(resolved.appearance().value("backgroundColor", Json()))) {
    // A fully transparent colour counts as no background, so paintEvent() has nothing to fill.
    if (color->alpha() > 0) {
      background_ = color;
    }
  }

  const Json* minValue = jsonValueEntry(layoutMap, "minWidth");
  const Json* maxValue = jsonValueEntry(layoutMap, "maxWidth");
  const auto minWidth = mbutton_set::fixedSize(resolver, minValue);
  const auto maxWidth = mbutton_set::fixedSize(resolver, maxValue);
  if (minWidth || maxWidth) {
    const double low = std::max(0.0, minWidth.value_or(0));
    // The minimum wins over a smaller maximum: 200 and 120 make both limits 200. Without a maximum
    // only Qt's own limit applies.
    const double high = maxWidth ? std::max(*maxWidth, low) : double(QWIDGETSIZE_MAX);
    setMinimumWidth(static_cast<int>(std::ceil(low)));
    setMaximumWidth(static_cast<int>(std::min<double>(std::floor(high), QWIDGETSIZE_MAX)));
  }
  // A bounded row takes the offered width even without a width factor, because its alignment
  // spacers need spare room to work with.
  const bool fullWidth = boundedRow || wrap_ || (column_ && someFactor && widthBounded);
  QSizePolicy policy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                     wrap_ ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  policy.setHeightForWidth(wrap_);  // runs grow downwards as the width shrinks
  setSizePolicy(policy);
  // setSizePolicy() notifies nobody when the policy is unchanged, yet the new buttons may need a
  // different size, so the parent layout is told here.
  updateGeometry();
  update();
}

void MButtonSet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (background_) {
    painter.fillRect(rect(), *background_);
  }
}

}  // namespace tolm
