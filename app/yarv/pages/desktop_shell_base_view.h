// The base of every desktop page: a 48 px app bar holding the custom title bar of
// the frameless window over the page's body, on the page's background. The
// keyboard starts in the body; Tab visits the body's controls, then the title bar's.
#pragma once

#include <QApplication>
#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/focus_order.h"
#include "app/kit/page_transition.h"
#include "app/shared/base/base_view.h"
#include "app/yarv/window/custom_title_bar.h"

namespace yarv {

class DesktopShellBar final : public QWidget {
 public:
  static constexpr int kHeight = 48;
  explicit DesktopShellBar(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("desktop.appbar"));
    setProperty(kit::kWindowChromeProperty, true);
    setFixedHeight(kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleBar_ = new CustomTitleBar(this);
    layout->addWidget(titleBar_);
  }
  CustomTitleBar* titleBar() const { return titleBar_; }

 private:
  CustomTitleBar* titleBar_;
};

template <class C>
class DesktopShellBaseView : public appbase::BaseView<C> {
 public:
  explicit DesktopShellBaseView(QWidget* parent = nullptr) : appbase::BaseView<C>(parent) {
    this->setAutoFillBackground(true);
  }
  DesktopShellBar* appBar() const { return bar_; }
  QWidget* body() const { return body_; }

 protected:
  virtual QWidget* getChild() = 0;
  virtual QColor getBackGroundColor() const { return tolm::TolmTheme::colorBg.bgDefault(); }
  DesktopShellBar* getAppBar() { return new DesktopShellBar; }

  std::shared_ptr<C> createController() override { return std::make_shared<C>(); }

  void buildContent() override {
    if (this->layout() == nullptr) {
      auto* column = new QVBoxLayout(this);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(0);
    }
    auto* column = static_cast<QVBoxLayout*>(this->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, getBackGroundColor());
    this->setPalette(palette);
    bar_ = getAppBar();
    body_ = getChild();
    column->addWidget(bar_);
    column->addWidget(body_, 1);
    // Now, not on the layout's queued show: the keyboard goes to the body's entry as
    // soon as the page is shown.
    bar_->show();
    body_->show();
    kit::setFocusEntry(this, body_);
  }

  bool focusNextPrevChild(bool next) override {
    std::vector<QWidget*> stops = kit::tabStops(body_);
    // Qt also calls this when the focused control hides: the keyboard then stays in
    // the body (or where it was), never moving to a window button by itself.
    QWidget* focused = QApplication::focusWidget();
    const bool focusedGoes = focused != nullptr && !focused->isVisible();
    if (focusedGoes) return kit::stepFocus(stops, next) || true;
    const std::vector<QWidget*> bar = bar_->titleBar()->keyboardStops();
    stops.insert(stops.end(), bar.begin(), bar.end());
    return kit::stepFocus(stops, next) || appbase::BaseView<C>::focusNextPrevChild(next);
  }

 private:
  DesktopShellBar* bar_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace yarv
