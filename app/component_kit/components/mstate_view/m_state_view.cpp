/*
 * Builds a placeholder column once, in the constructor, from props resolved against a theme: a
 * spinner or a picture, then the texts, then for an error an action line. The column sits in
 * content_, which no layout of the view manages, so placeContent sets its geometry on each resize.
 * The width rule gives the content width, and the size hint, height-for-width and placement all
 * get their height from contentHeightFor, which keeps them in agreement. The widgets are made only
 * here, so a different status or text needs a new view.
 */
#include "app/component_kit/components/mstate_view/m_state_view.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mstate_view/state_image.h"
#include "app/component_kit/components/mstate_view/state_view_spinner.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Rounds to the nearest whole pixel, halves away from zero, so 12.5 becomes 13.
int px(double value) { return static_cast<int>(std::lround(value)); }

bool present(const std::string& text) { return !strip(text).empty(); }

// Wraps one child and passes its height for width on.
QVBoxLayout* wrap(QWidget* holder, QWidget* child) {
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
  // Not Fixed: a fixed policy caps the height at one line's hint, cutting wrapped lines.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  holder->setSizePolicy(policy);
  return layout;
}

// Takes hits over its whole box and does nothing with them.
class HitArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // An ignored mouse event travels on to the parent widget; accepting it keeps a tap on the text
  // from reaching whatever surrounds the view.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// The tappable action line: a click, Space or Enter runs the action.
class TapArea : public QAbstractButton {
 public:
  explicit TapArea(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    new FocusRing(this, this, 4);
  }

 protected:
  // The child text line draws the words, so the button paints nothing. The override must stay,
  // because QAbstractButton leaves paintEvent pure virtual.
  void paintEvent(QPaintEvent*) override {}
  void keyPressEvent(QKeyEvent* event) override {
    // Space is left to the base class, which clicks on release. Enter clicks here on the first
    // press only, so holding it runs the action once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
      event->accept();
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

StyledText* textLine(const std::string& text, const TextStyle& style, const char* key, QWidget* parent) {
  auto* line = new StyledText(QString::fromStdString(text), style, StyledText::Lines::wrap, parent);
  line->setObjectName(key);
  // Expanding lets the line fill the column's width, which gives the style's text alignment room
  // to show.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  line->setSizePolicy(policy);
  return line;
}

}  // namespace

MStateView::MStateView(MStateViewProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  const Json& theme = props_.theme ? *props_.theme : tolmTheme();
  // Style and status are resolved before any widget is made: the build methods read style_, and
  // the branch below picks one of them by status_.
  style_ = MStateViewStyle::resolve(props_.variant, theme);
  status_ = parseMStateViewStatus(Json(props_.status));
  widthRule_ = StateViewWidthRule::parse(style_.width);

  content_ = new QWidget(this);
  content_->setObjectName("mstateview-content");
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, std::max(0, px(props_.bottomPadding.value_or(0))));
  column->setSpacing(0);
  if (status_ == "loading") {
    buildLoading(theme);
  } else {
    buildPictureState(status_ == "error");
  }
  column->addStretch(1);  // height beyond the content's stays below it
  content_->setMinimumHeight(0);

  // A full or centred view asks for spare width, and only a centred one for spare height, since
  // placeContent can centre only in room it has been given.
  QSizePolicy policy(widthRule_.kind == StateViewWidthRule::Kind::full || props_.center.value_or(false)
                         ? QSizePolicy::Expanding
                         : QSizePolicy::Preferred,
                     props_.center.value_or(false) ? QSizePolicy::Expanding : QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MStateView::buildLoading(const Json& theme) {
  // The constructor installs this column on content_ before either build method runs, so the cast
  // holds.
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  QWidget* indicator = props_.loadingIndicator;
  if (indicator != nullptr) {
    indicator->setParent(content_);
  } else {
    indicator = createStateViewSpinner(props_.loadingSpinnerVariant, style_.loadingSize, props_.loadingIcon, theme,
                                       content_);
  }
  column->addWidget(indicator, 0, Qt::AlignHCenter);
  const bool d = present(props_.loadingDescription);
  const bool s = present(props_.loadingSecondaryDescription);
  // The gap under the spinner is added once if either text is there, and the text gap only between
  // two texts. With just the secondary text the column is spinner, loadingGap, text. Blank texts
  // count as absent.
  if (d || s) column->addSpacing(px(style_.loadingGap));
  if (d) {
    column->addWidget(
        textLine(props_.loadingDescription, style_.description, "mstateview-loading-description", content_));
  }
  if (d && s) column->addSpacing(px(style_.textGap));
  if (s) {
    column->addWidget(textLine(props_.loadingSecondaryDescription, style_.secondaryDescription,
                               "mstateview-loading-secondary-description", content_));
  }
}

// Empty and error states share this path and differ in which three strings they read; only the
// error state can add an action line, with its own gap.
void MStateView::buildPictureState(bool error) {
  auto* column = static_cast<QVBoxLayout*>(content_->layout());
  const std::string& description = error ? props_.errorDescription : props_.emptyDescription;
  const std::string& secondary = error ? props_.errorSecondaryDescription : props_.emptySecondaryDescription;
  const std::string& image = error ? props_.errorImage : props_.emptyImage;
  column->addWidget(new StateImage(QString::fromStdString(image), style_.imageSize, content_), 0, Qt::AlignHCenter);
  const bool d = present(description);
  const bool s = present(secondary);
  if (d || s) column->addSpacing(px(style_.gap));
  if (d) column->addWidget(textLine(description, style_.description, "mstateview-description", content_));
  if (d && s) column->addSpacing(px(style_.textGap));
  if (s) {
    auto* tap = new HitArea(content_);
    tap->setObjectName("mstateview-secondary-description-tap");
    wrap(tap, textLine(secondary, style_.secondaryDescription, "mstateview-secondary-description", tap));
    column->addWidget(tap);
  }
  if (error) {
    // The gap is added only once an action widget exists, so blank action text leaves no stray
    // space at the bottom.
    if (QWidget* action = errorActionWidget()) {
      column->addSpacing(px(style_.actionGap));
      column->addWidget(action);
    }
  }
}

QWidget* MStateView::errorActionWidget() {
  if (!present(props_.errorActionText)) return nullptr;
  const QString id = QString::fromStdString(std::string(strip(props_.errorActionSemanticIdentifier)));
  const QString label = QString::fromStdString(props_.errorActionText);
  // Without a handler the text is a plain line, with no focus stop, hand cursor or click.
  if (!props_.onErrorAction) {
    StyledText* line = textLine(props_.errorActionText, style_.errorAction, "mstateview-error-action", content_);
    setIdentifier(line, id);
    return line;
  }
  auto* tap = new TapArea(content_);
  tap->setObjectName("mstateview-error-action-tap");
  tap->setCursor(Qt::PointingHandCursor);
  // This text is not painted, as paintEvent is empty; it gives the button a name for assistive
  // technology.
  tap->setText(label);
  wrap(tap, textLine(props_.errorActionText, style_.errorAction, "mstateview-error-action", tap));
  setIdentifier(tap, id);
  QObject::connect(tap, &QAbstractButton::clicked, this, [this] {
    if (auto onErrorAction = props_.onErrorAction) onErrorAction();  // a copy: the view may go inside it
  });
  return tap;
}

// A natural width is capped by the space: a hint of 200 gives 200 in 320 but 150 in 150. A fixed
// width ignores the space and may exceed it.
int MStateView::contentWidthFor(int available) const {
  switch (widthRule_.kind) {
    case StateViewWidthRule::Kind::full: return available;
    case StateViewWidthRule::Kind::fixed: return std::max(0, px(widthRule_.width));
    case StateViewWidthRule::Kind::natural: break;
  }
  return std::min(available, content_->sizeHint().width());
}

// Wrapped texts grow taller as the column narrows, so the height is asked for at the given width.
// It includes the bottom padding, and minHeight is its floor.
int MStateView::contentHeightFor(int contentWidth) const {
  QLayout* column = content_->layout();
  const int natural = column->hasHeightForWidth() ? column->totalHeightForWidth(contentWidth)
                                                  : column->totalSizeHint().height();
  return std::max(natural, px(style_.minHeight));
}

// There is no available width to consult here, so a full-width view hints its natural width, like
// a natural one.
QSize MStateView::sizeHint() const {
  const int width = widthRule_.kind == StateViewWidthRule::Kind::fixed ? std::max(0, px(widthRule_.width))
                                                              : content_->sizeHint().width();
  return {width, contentHeightFor(width)};
}

int MStateView::heightForWidth(int width) const { return contentHeightFor(contentWidthFor(width)); }

void MStateView::resizeEvent(QResizeEvent*) {
  // Layouts that size by hint alone (grids, aligned items) would cut the wrapped
  // texts off; the height the content needs at this width is the least we take.
  const int needed = heightForWidth(width());
  // The needed height depends on the width alone, so a resize caused by the new minimum finds it
  // already equal and the recursion stops. A wider view lowers the minimum again.
  if (minimumHeight() != needed) setMinimumHeight(needed);
  placeContent();
}

void MStateView::placeContent() {
  const int contentWidth = contentWidthFor(width());
  const int contentHeight = contentHeightFor(contentWidth);
  int x = 0;
  int y = 0;
  // Content of 200 by 180 in a 320 by 400 view lands at (60, 110). The offset y stops at 0, so
  // content taller than the view keeps its top in sight.
  if (props_.center.value_or(false)) {
    x = (width() - contentWidth) / 2;
    y = std::max(0, (height() - contentHeight) / 2);
  }
  content_->setGeometry(x, y, contentWidth, contentHeight);
}

}  // namespace tolm
