// The one loading overlay of the application: a layer over the whole window that
// takes every pointer and key event while a server call runs, with a centred
// progress box and, when a cancel callback is given, a close icon that calls it.
// The layer blocks input at once; the box comes only when the wait lasts, so a
// quick call (or one that ends as a page changes) shows no dark square at all, and
// never while a page is held behind the picture of the page before it.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/kit/clock.h"

namespace appui {

class LoadingOverlayWidget;

class LoadingOverlay {
 public:
  // A second show replaces the first overlay (with the new cancel callback). Without
  // an application window nothing is shown (and 0 is answered). The answer names this
  // showing for hideIfShownBy.
  static std::uint64_t show(std::function<void()> onCancel = {});
  static void hide();
  // Hides the overlay only while it is still the one `shown` names: a screen that goes
  // takes its own overlay along, never one a later screen showed.
  static void hideIfShownBy(std::uint64_t shown);
  static bool isShown();
  // The layer on screen, or null.
  static LoadingOverlayWidget* layer();
};

class LoadingOverlayWidget final : public QWidget {
 public:
  static constexpr const char* kSemanticsIdentifier = "common.loading.overlay";
  // How long the layer waits before it shows its box.
  static constexpr kit::Duration kBoxDelay{300};

  LoadingOverlayWidget(QWidget* window, QColor barrier, std::function<void()> onCancel);
  ~LoadingOverlayWidget() override;

  QWidget* box() const { return box_; }
  // The close icon, null without a cancel callback.
  QWidget* closeIcon() const { return close_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
  void hideEvent(QHideEvent* event) override;

 private:
  void showBox();

  QPointer<QWidget> restoreFocus_;  // had the keyboard when the overlay came
  QColor barrier_;
  QWidget* box_ = nullptr;
  QWidget* close_ = nullptr;
  kit::Timer boxTimer_;
};

}  // namespace appui
