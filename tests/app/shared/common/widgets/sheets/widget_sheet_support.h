// Helpers of the shared-widget sheets: texts in both languages, and snapshots of a
// widget shown as its own window (so overlays such as tips and menus, which live in
// the window, are part of the picture).
#pragma once

#include <functional>

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "app/shared/common/widgets/text_lookup.h"

namespace sheet {

inline common::TextLookup englishTexts() {
  static const QHash<QString, QString> table = {
      {"homePage", "Home"},           {"deviceManagement", "Device Management"},
      {"eventNoticeTitle", "Offers & Notices"}, {"moreSettings", "More Settings"},
      {"renameDevice", "Rename Device"}, {"deleteDevice", "Delete Device"},
      {"self", "This device"},        {"machineCode", "No."},
      {"osVersion", "System Version"}, {"feedbackImageRetry", "Retry"},
      {"feedbackImageUploadFailed", "Upload failed."}};
  return [](const QString& key) { return table.value(key, key); };
}

inline common::TextLookup chineseTexts() {
  static const QHash<QString, QString> table = {
      {"homePage", "首页"},          {"deviceManagement", "设备管理"}, {"eventNoticeTitle", "活动与公告"},
      {"moreSettings", "更多设置"},  {"renameDevice", "重命名设备"},   {"deleteDevice", "删除设备"},
      {"self", "本机"},              {"machineCode", "机器码"},        {"osVersion", "系统版本"},
      {"feedbackImageRetry", "重新上传"}, {"feedbackImageUploadFailed", "上传失败"}};
  return [](const QString& key) { return table.value(key, key); };
}

inline void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Shows `window` (a top-level widget of the given size on a white ground), runs
// `prepare`, and returns a label holding its picture. The window is deleted.
inline QLabel* snapshot(QWidget* window, QSize size, const std::function<void()>& prepare = {}) {
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::white);
  window->setPalette(palette);
  window->resize(size);
  window->show();
  settle();
  if (prepare) prepare();
  settle();
  auto* label = new QLabel;
  label->setPixmap(window->grab());
  label->setStyleSheet("border: 1px solid #DCDFE6;");
  delete window;
  return label;
}

// Gives the control named `objectName` in `window` the keyboard focus as Tab
// does, so that its focus ring is part of the picture (for snapshot's `prepare`).
inline void tabInto(QWidget* window, const char* objectName) {
  window->activateWindow();
  QApplication::setActiveWindow(window);
  settle();
  // The activation may already have focused the control, without a ring.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  if (auto* control = window->findChild<QWidget*>(objectName)) control->setFocus(Qt::TabFocusReason);
}

}  // namespace sheet
