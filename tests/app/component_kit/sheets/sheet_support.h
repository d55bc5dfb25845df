#pragma once

// A picture sheet: labelled rows of labelled cells on a white page, saved as PNG.
//
//   int main(int argc, char** argv) {
//     return sheet::run(argc, argv, "micon", [](sheet::Sheet& page) {
//       page.addRow("default", {{"add", new tolm::MIcon(...)}});
//     });
//   }
//
// The program's first argument is the folder the PNG goes to (default "sheets").

#include <functional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace sheet {

class Sheet {
 public:
  using Cell = std::pair<QString, QWidget*>;

  explicit Sheet(const QString& title) {
    page_.setAutoFillBackground(true);
    QPalette palette = page_.palette();
    palette.setColor(QPalette::Window, QColor("#F5F6F8"));
    page_.setPalette(palette);
    grid_ = new QGridLayout(&page_);
    grid_->setContentsMargins(16, 16, 16, 16);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(12);
    auto* heading = new QLabel(title);
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setBold(true);
    heading->setFont(font);
    grid_->addWidget(heading, 0, 0, 1, -1);
  }

  // One row: its label, then the cells left to right. The sheet owns the widgets.
  void addRow(const QString& label, const std::vector<Cell>& cells) {
    const int row = grid_->rowCount();
    auto* rowLabel = new QLabel(label);
    rowLabel->setStyleSheet("color: #606266; font-size: 12px;");
    grid_->addWidget(rowLabel, row, 0, Qt::AlignTop | Qt::AlignLeft);
    int column = 1;
    for (const auto& [caption, widget] : cells) {
      auto* cell = new QWidget;
      auto* box = new QVBoxLayout(cell);
      box->setContentsMargins(6, 6, 6, 6);
      box->setSpacing(4);
      box->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
      auto* text = new QLabel(caption);
      text->setStyleSheet("color: #909399; font-size: 11px;");
      box->addWidget(text, 0, Qt::AlignLeft);
      box->addStretch(1);
      grid_->addWidget(cell, row, column++, Qt::AlignTop | Qt::AlignLeft);
    }
  }

  QWidget& page() { return page_; }

  // Steps that need the page shown and laid out (synthesized hover, focus).
  void afterShow(std::function<void()> step) { afterShow_.push_back(std::move(step)); }

  // The page may be wider than the offscreen screen: once shown, it gets its natural
  // width so every cell keeps its own.
  void keepNaturalWidth() {
    afterShow([this] {
      page_.resize(page_.sizeHint());
      QApplication::processEvents();
    });
  }

  bool save(const QString& file) {
    page_.adjustSize();
    page_.show();
    QApplication::processEvents();
    for (auto& step : afterShow_) {
      step();
      QApplication::processEvents();
    }
    return page_.grab().save(file);
  }

 private:
  QWidget page_;
  QGridLayout* grid_ = nullptr;
  std::vector<std::function<void()>> afterShow_;
};

inline int run(int argc, char** argv, const QString& name, const std::function<void(Sheet&)>& fill) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);
  Sheet page(name);
  fill(page);
  const QString file = folder + "/" + name + ".png";
  if (!page.save(file)) {
    qCritical("cannot write %s", qPrintable(file));
    return 1;
  }
  qInfo("wrote %s", qPrintable(file));
  return 0;
}

}  // namespace sheet
