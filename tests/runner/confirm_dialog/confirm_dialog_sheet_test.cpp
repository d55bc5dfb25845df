// Sheets of the confirm dialog in its states, English and Chinese, written to
// /tmp/orbelan-sheets/ for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <vector>

#include "runner/confirm_dialog/native_confirm_dialog.h"

namespace {

using runner::NativeConfirmDialog;

// One picture on a sheet. The label is drawn beside the picture and never reaches the dialog;
// prepare may be empty, and otherwise runs on the shown dialog just before it is grabbed.
struct State {
  QString label;
  QString message, confirm, cancel;
  std::function<void(NativeConfirmDialog*)> prepare;
};

QImage render(const State& state) {
  EXPECT_TRUE(NativeConfirmDialog::show(state.message, state.confirm, state.cancel, [](bool) {}));
  NativeConfirmDialog* dialog = NativeConfirmDialog::current();
  if (state.prepare) state.prepare(dialog);
  // Handles events that showing and prepare have queued, so the grab sees their effect.
  QCoreApplication::processEvents();
  QImage image = dialog->grab().toImage();
  // The image holds its own pixels by now, so the dialog can go before the next state shows
  // another.
  delete dialog;
  return image;
}

// Renders all states first, because the sheet's size depends on their sizes, then paints them in a
// column; images[i] belongs to states[i].
void writeSheet(const QString& name, const std::vector<State>& states) {
  std::vector<QImage> images;
  int width = 0;
  int height = 0;
  for (const State& s : states) {
    images.push_back(render(s));
    width = std::max(width, images.back().width());
    // The 28 extra pixels hold the label and gaps, and must match the step in the drawing loop.
    // Images 200 and 300 high give a sheet of 228 + 328 + 10 = 566, with their tops at y = 27 and
    // 255.
    height += images.back().height() + 28;
  }
  QImage sheet(width + 20, height + 10, QImage::Format_ARGB32);
  sheet.fill(QColor(0x8A, 0x90, 0x99));
  QPainter painter(&sheet);
  int y = 5;
  for (std::size_t i = 0; i < images.size(); ++i) {
    painter.setPen(Qt::white);
    painter.drawText(10, y + 16, states[i].label);
    painter.drawImage(10, y + 22, images[i]);
    y += images[i].height() + 28;
  }
  painter.end();
  QDir().mkpath("/tmp/orbelan-sheets");
  // Also fails if the directory could not be made, as mkpath's result is not checked.
  EXPECT_TRUE(sheet.save("/tmp/orbelan-sheets/" + name));
}

// 1 is confirm, 2 is cancel, and any other value is the close box. The position is read when the
// returned function runs, so it follows that dialog's own layout.
auto hover(int which) {
  return [which](NativeConfirmDialog* d) {
    const auto& l = d->layout();
    QTest::mouseMove(d, which == 1 ? l.confirm.center() : which == 2 ? l.cancel.center() : l.close.center());
  };
}

// Checks only that each dialog shows and each sheet is saved; the looks are left to the viewer.
TEST(ConfirmDialogSheet, EnglishAndChinese) {
  const QString longText =
      "The connection to the current network will be closed and the new network will be connected. Traffic that is "
      "running now may be interrupted for a few seconds.";
  writeSheet("confirm_dialog_en.png",
             {
                 {"short, default texts", "Switch?", "", "", {}},
                 {"long message, confirm hovered", longText, "Switch", "Cancel", hover(1)},
                 {"cancel focused and hovered", "Leave the network space?", "Leave", "Stay",
                  [](NativeConfirmDialog* d) {
                    QTest::keyClick(d, Qt::Key_Tab);
                    hover(2)(d);
                  }},
                 {"close box hovered", "Sign out now?", "Sign out", "Cancel", hover(3)},
                 {"long labels", "Continue?", "Switch to the other network and reconnect every device now",
                  "Keep the current network and do nothing at all for now", {}},
                 {"empty message", "", "", "", {}},
             });
  writeSheet("confirm_dialog_zh.png",
             {
                 {"zh short", "确定要切换网络吗？", "切换", "取消", {}},
                 {"zh long", QString("当前网络连接将被断开并连接到新的网络。正在进行的数据传输可能会中断几秒钟。").repeated(3), "确定切换", "取消",
                  hover(1)},
                 {"zh long labels", "继续吗？", "立即切换到另一个网络并重新连接所有设备", "保持当前网络暂时什么都不做", {}},
             });
  // "word " is 5 characters, so 4000 repeats make the 20,000.
  writeSheet("confirm_dialog_tall.png",
             {
                 {"20,000 characters, scrolled", QString("word ").repeated(4000), "OK", "Cancel",
                  [](NativeConfirmDialog* d) { d->messageScrollBar()->setValue(200); }},
             });
}

}  // namespace
