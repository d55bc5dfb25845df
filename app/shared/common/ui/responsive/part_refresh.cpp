/*
 * Hosts one child widget made by a builder and swaps it for a new one at each refresh. Outside a
 * build the swap happens within the call; from inside the builder it is posted to the loop, with
 * pending_ letting only one such post wait at a time.
 */
#include "app/shared/common/ui/responsive/part_refresh.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/kit/loop.h"

namespace appui {

PartRefreshWidght::PartRefreshWidght(Builder builder, QWidget* parent) : QWidget(parent), builder_(std::move(builder)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Copies of this callback may outlive the widget; the weak pointer turns them into no-ops then.
  refresh_ = [weak = std::weak_ptr<bool>(alive_), this] {
    if (weak.lock()) {
      refresh();
    }
  };
  rebuild();
}

PartRefreshWidght::~PartRefreshWidght() { *alive_ = false; }

void PartRefreshWidght::refresh() {
  if (busy_ == 0) {
    rebuild();
    return;
  }
  if (pending_) {
    return;
  }
  pending_ = true;
  kit::post([weak = std::weak_ptr<bool>(alive_), this] {
    if (auto alive = weak.lock(); alive && *alive) {
      pending_ = false;
      rebuild();
    }
  });
}

void PartRefreshWidght::rebuild() {
  // The counter is raised only around the builder, so a refresh it asks for is posted instead of
  // recursing.
  ++busy_;
  QWidget* next = builder_ ? builder_(this, refresh_) : nullptr;
  --busy_;
  ++builds_;
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    content_->hide();
    // deleteLater lets a handler of the old content, such as the click that asked for the refresh,
    // finish first.
    content_->deleteLater();
  }
  content_ = next;
  if (content_ != nullptr) {
    content_->setParent(this);
    layout()->addWidget(content_);
    content_->show();
  }
}

}  // namespace appui
