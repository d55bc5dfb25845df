/*
 * Turns clicks and keys on a list of cards into one callback, keeps a focus ring over the current
 * card and asks the model for more rows near the end. Clicks, cursor, ring and inspection all take
 * their geometry from cardRect, directly or through cardAt, so the gaps between cards belong to no
 * card. Handlers that can move rows let QListView work first and then call placeRing, which needs
 * the updated positions. Fetching is queued on the event loop, with `moreAsked_` holding it to one
 * pending request.
 */
#include "app/shared/modules/feedback/feedback_card_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/modules/feedback/feedback_card_delegate.h"
#include "app/shared/modules/feedback/feedback_list_model.h"

namespace app {

FeedbackCardListView::FeedbackCardListView(FeedbackListModel* model, std::function<void(const QString&)> onOpen,
                                           QWidget* parent)
    : QListView(parent), model_(model), onOpen_(std::move(onOpen)) {
  // The view becomes the model's parent and deletes it when it goes.
  model_->setParent(this);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  // Card heights vary with the number of content lines, so one row's size cannot stand for the
  // others.
  setUniformItemSizes(false);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves would arrive only while a button is held, and the hand cursor would
  // not follow the pointer.
  setMouseTracking(true);
  // The page shows through the gaps between the cards, as round any other content.
  viewport()->setAutoFillBackground(false);
  viewport()->setBackgroundRole(QPalette::NoRole);
  setItemDelegate(new FeedbackCardDelegate(this));
  setModel(model_);
  // A child of the viewport, so it can take the viewport coordinates of cardRect unchanged.
  ringBox_ = new QWidget(viewport());
  ringBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ringBox_->setAttribute(Qt::WA_NoSystemBackground);
  ringBox_->setFocusPolicy(Qt::NoFocus);
  ringBox_->hide();
  ring_ = new tolm::FocusRing(this, ringBox_, tolm::TolmTheme::radius.medium());
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { askForMoreNearTheEnd(); });
  // The end can also come near without scrolling, for instance when the view grows taller.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { askForMoreNearTheEnd(); });
}

QRect FeedbackCardListView::cardRect(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  return FeedbackCardDelegate::cardRect(visualRect(index), index.row());
}

QModelIndex FeedbackCardListView::cardAt(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  // indexAt answers for the whole row, gap included, so the card's own rectangle is tested too.
  return index.isValid() && cardRect(index).contains(point) ? index : QModelIndex();
}

std::vector<tolm::DrawnNode> FeedbackCardListView::shownRows() const {
  std::vector<tolm::DrawnNode> rows;
  const QRect shown = viewport()->rect();
  const QModelIndex first = indexAt(QPoint(0, 0));
  if (!first.isValid()) return rows;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Relies on the delegate installed by the constructor; setting one of another type would break
  // this cast.
  const auto* delegate = static_cast<const FeedbackCardDelegate*>(itemDelegate());
  // Viewport coordinates, cut to what shows, moved into the view's own.
  const QPoint offset = viewport()->pos();
  auto placed = [&](const QRect& rect) { return (rect & shown).translated(offset); };
  for (int r = first.row(); r < model_->rowCount(); ++r) {
    const QModelIndex index = model_->index(r, 0);
    const QRect card = cardRect(index);
    // Rows run downwards, so the first card below the viewport ends the walk and later rows are
    // not visited.
    if (card.top() > shown.bottom()) break;
    if (!card.intersects(shown)) continue;
    const FeedbackCardDelegate::CardParts parts = delegate->cardParts(index, option.font, card.width());
    tolm::DrawnNode row{QStringLiteral("feedback.my_feedback.item"), placed(card),
                        index.data(Qt::AccessibleTextRole).toString(), {}};
    auto addPart = [&](QString id, const QRect& part, QString label) {
      // The delegate gives parts relative to the card, so they are moved to its place before being
      // cut to the viewport.
      const QRect at = part.translated(card.topLeft());
      if (at.intersects(shown)) row.children.push_back({std::move(id), placed(at), std::move(label), {}});
    };
    addPart(QStringLiteral("feedback.my_feedback.item.content"), parts.content,
            index.data(FeedbackListModel::ContentRole).toString());
    addPart(index.data(FeedbackListModel::RepliedRole).toBool()
                ? QStringLiteral("feedback.my_feedback.item.status.replied")
                : QStringLiteral("feedback.my_feedback.item.status.pending"),
            parts.status, index.data(FeedbackListModel::StatusRole).toString());
    rows.push_back(std::move(row));
  }
  return rows;
}

void FeedbackCardListView::open(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString id = index.data(FeedbackListModel::IdRole).toString();
  // Last: opening may take this view away.
  onOpen_(id);
}

void FeedbackCardListView::mousePressEvent(QMouseEvent* event) {
  // Kept as a persistent index, so it follows its row if rows are inserted before the release and
  // turns invalid if the row is removed.
  pressed_ = event->button() == Qt::LeftButton ? cardAt(event->position().toPoint()) : QModelIndex();
  QListView::mousePressEvent(event);
}

void FeedbackCardListView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex released = cardAt(event->position().toPoint());
  // Press and release must hit the same card. A press on a gap leaves `pressed_` invalid, which
  // cannot equal a valid release.
  const bool click = event->button() == Qt::LeftButton && released.isValid() && released == pressed_;
  pressed_ = QModelIndex();
  QListView::mouseReleaseEvent(event);
  // Comes after the base handler, so this handler does not touch the view once the callback has
  // run.
  if (click) open(released);
}

void FeedbackCardListView::mouseMoveEvent(QMouseEvent* event) {
  if (cardAt(event->position().toPoint()).isValid()) viewport()->setCursor(Qt::PointingHandCursor);
  else viewport()->unsetCursor();
  QListView::mouseMoveEvent(event);
}

void FeedbackCardListView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // These keys stop here when there is a current card; otherwise they go on to QListView.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
    open(currentIndex());
    return;
  }
  QListView::keyPressEvent(event);
}

void FeedbackCardListView::resizeEvent(QResizeEvent* event) {
  // A change of height alone leaves the wrapping as it was, so no new layout is forced for it.
  const bool widthChanged = event->size().width() != event->oldSize().width();
  QListView::resizeEvent(event);
  // Heights follow the width (the content wraps); the list lays its rows out anew.
  if (widthChanged && model_->rowCount() > 0) doItemsLayout();
  placeRing();
}

void FeedbackCardListView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  placeRing();
}

void FeedbackCardListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  placeRing();
}

void FeedbackCardListView::updateGeometries() {
  QListView::updateGeometries();
  placeRing();
}

void FeedbackCardListView::placeRing() {
  // Virtual calls such as updateGeometries can arrive while the constructor is still running,
  // before the box exists.
  if (ringBox_ == nullptr) return;
  const QRect card = cardRect(currentIndex());
  // Without a current card cardRect is empty, so this also hides the ring when nothing is current.
  if (card.isEmpty() || !viewport()->rect().intersects(card)) {
    ringBox_->hide();
    return;
  }
  ringBox_->setGeometry(card);
  ringBox_->show();
}

void FeedbackCardListView::askForMoreNearTheEnd() {
  if (moreAsked_ || !model_->canFetchMore({})) return;
  const QScrollBar* bar = verticalScrollBar();
  // With a maximum of 1000 and a viewport 300 high, a value of 700 still returns here and 701 goes
  // on to ask.
  if (bar->maximum() - bar->value() >= viewport()->height()) return;
  // After the current layout pass: rows added from inside it would be laid out twice.
  moreAsked_ = true;
  // With `this` as the context object, the queued call is dropped if the view is destroyed first.
  QMetaObject::invokeMethod(this, [this] {
    // Cleared before fetching, so that scroll range changes caused by the new rows can ask again.
    moreAsked_ = false;
    model_->fetchMore({});
  }, Qt::QueuedConnection);
}

}  // namespace app
