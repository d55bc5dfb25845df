// The inline busy indicator of pages, rows and buttons: the kit's spinner with the
// loading icon, optionally lifted by space below it.
#pragma once

#include <QWidget>

namespace appui {

class LoadingWidget final : public QWidget {
 public:
  static constexpr double kDefaultSize = 24;

  explicit LoadingWidget(double size = kDefaultSize, double bottomSpacing = 0, QWidget* parent = nullptr);
  QWidget* spinner() const { return spinner_; }

 private:
  QWidget* spinner_ = nullptr;
};

}  // namespace appui
