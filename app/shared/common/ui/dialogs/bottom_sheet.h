// The modal bottom sheet: content on the default background, top corners rounded,
// held to the bottom edge and to the window's full width, scrolling when taller
// than the window. A tap on the dimmed area closes it without a result.
#pragma once

#include <QMargins>
#include <QVariant>
#include <QWidget>

#include <optional>

#include "app/kit/future.h"

namespace appui {

class AppBottomSheetFrame;

struct AppBottomSheet {
  static constexpr double kDefaultTopRadius = 16;
  // The sheet takes over `content`.
  static kit::Task<QVariant> show(QWidget* content, QMargins insets, QWidget* context,
                                  std::optional<double> topRadius = std::nullopt);
};

class AppBottomSheetFrame final : public QWidget {
 public:
  AppBottomSheetFrame(QWidget* content, QMargins insets, double topRadius, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  double topRadius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QWidget* content_;
  double radius_;
};

}  // namespace appui
