// Draws each shared view in a narrow (360 px) and a wide (1024 px) window and saves
// them side by side: shared_<name>.png in the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/kit/navigator.h"
#include "app/kit/virtual_clock.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/bottom_sheet.h"
#include "app/shared/common/ui/dialogs/confirm_dialog.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/dialogs/test_code_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"

namespace {

using namespace std::chrono_literals;

// Renders dialogs, toasts and overlays off the screen and writes one picture per view, narrow and
// wide next to each other. main() sets up the application, translations and a virtual clock, then
// calls save() once per view with a function that opens it. save() calls render() twice, and each
// time render() builds a fresh window and navigator, opens the view, moves the clock on, grabs the
// window and closes what was opened. This pointer lets render() reach the clock that main() owns,
// so it must be set before the first save(). The root navigator, overlay and toast are shared by
// the whole process, so each render() has to clear them for the next one.
kit::VirtualClock* clock_ = nullptr;

// Handling one event can post others, such as a layout request followed by a paint, so a single
// pass may stop short. The fixed count keeps a view that posts events without end from hanging the
// program.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A window with a page that looks like a screen, the navigator registered.
QImage render(int width, const std::function<void()>& open) {
  QWidget window;
  window.resize(width, 560);
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* host = new QStackedWidget(&window);
  layout->addWidget(host);
  // Declared after the window, so it is destroyed first, while the host it points to still exists.
  kit::Navigator navigator(host);
  navigator.define("/page", [](const QVariant&) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel("Networks");
    QFont font = title->font();
    font.setPixelSize(20);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    for (const char* row : {"Office network · 3 nodes", "Lab network · 1 node", "Home network · 2 nodes"}) {
      auto* label = new QLabel(row);
      label->setStyleSheet("background: #F5F7FA; border-radius: 8px; padding: 14px; color: #303133;");
      column->addWidget(label);
    }
    column->addStretch(1);
    return page;
  });
  auto first = navigator.push("/page");
  // Has to come before open(): the functions passed in hand over no window or navigator of their
  // own.
  appui::setRootNavigator(&navigator, &window);
  window.show();
  settle();
  open();
  settle();
  // Moves timed steps such as opening animations on by 600 ms without waiting in real time. The
  // pass before it lets the view start its timers, the pass after it lets the last state be
  // painted.
  clock_->advance(600ms);
  settle();
  QImage image = window.grab().toImage();
  // The picture is already taken, so the view can go. Overlay and toast are reached through global
  // functions and would otherwise carry over into the next render. Deleting a null toast does
  // nothing.
  appui::LoadingOverlay::hide();
  delete appui::currentFeedbackToast();
  // Pops until the navigator has nothing more to close, which also takes down an open dialog.
  while (navigator.pop()) {
  }
  // Both pointers refer to locals of this function, so they are withdrawn before it returns.
  appui::setRootNavigator(nullptr, nullptr);
  settle();
  return image;
}

// Calls open once per width, so it must be able to run twice and leave the same picture each time.
bool save(const QString& folder, const QString& name, const std::function<void()>& open) {
  const QImage narrow = render(360, open);
  const QImage wide = render(1024, open);
  // The 48 extra pixels are three margins of 16: left, between and right. With 360 and 1024 that
  // makes 1432, and the wide picture starts at 32 + 360 = 392. In height, 40 pixels hold the
  // caption and 16 stay free below.
  QImage sheet(narrow.width() + wide.width() + 48, std::max(narrow.height(), wide.height()) + 56,
               QImage::Format_ARGB32);
  sheet.fill(QColor("#F5F6F8"));
  QPainter painter(&sheet);
  QFont font;
  font.setPixelSize(14);
  painter.setFont(font);
  painter.setPen(QColor("#606266"));
  painter.drawText(16, 28, name + "  (360 px and 1024 px)");
  painter.drawImage(16, 40, narrow);
  painter.drawImage(32 + narrow.width(), 40, wide);
  painter.end();
  const QString file = folder + "/shared_" + name + ".png";
  if (!sheet.save(file)) {
    qCritical("cannot write %s", qPrintable(file));
    return false;
  }
  qInfo("wrote %s", qPrintable(file));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform plugin is chosen when QApplication is constructed, so this has to run before it.
  // A value already set in the environment wins, which allows watching the windows on a real
  // screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Tables and locale come before the first view, so that its texts can be looked up when it is
  // built.
  i18n::translator().registerTables(i18n::Languages::keys());
  i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  kit::VirtualClock clock;
  clock_ = &clock;
  kit::setProcessClock(&clock);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  // Makes missing parent folders too. If that fails, the saves below fail and report it.
  QDir().mkpath(folder);
  tolm::TextController input("office-laptop");
  tolm::TextController code("4829");
  bool ok = true;
  // The &= operator evaluates its right side even when ok is already false, so one failed picture
  // does not stop the rest.
  ok &= save(folder, "overlay", [] { appui::LoadingOverlay::show([] {}); });
  ok &= save(folder, "toast_short", [] { appui::showFeedbackNormalToast("Saved"); });
  ok &= save(folder, "toast_long", [] {
    appui::showFeedbackErrorToast(
        "The manager could not be reached. Check the network connection and the manager address, then try again.");
  });
  ok &= save(folder, "toast_chinese", [] { appui::showFeedbackNormalToast("连接成功，已加入办公网络"); });
  ok &= save(folder, "notice_warning", [] {
    // Nobody waits for the dialog's answer: render() needs it still open when the lambda returns
    // and closes it later by popping the navigator.
    auto open = appui::NoticeDialog::show(nullptr, "The device is signed out and must sign in again.",
                                          "Remove this device?");
  });
  ok &= save(folder, "notice_error", [] {
    auto open = appui::NoticeDialog::show(nullptr, "无法连接到服务节点，请检查网络后重试。", "连接失败",
                                          {.type = appui::NoticeType::error});
  });
  ok &= save(folder, "notice_success_long", [] {
    auto open = appui::NoticeDialog::show(
        nullptr,
        QString("Your feedback was sent with the screenshots and the log files of the last seven days. ").repeated(3),
        "Feedback sent", {.type = appui::NoticeType::success});
  });
  ok &= save(folder, "delete_account", [] {
    auto open = appui::DeleteAccountDialog::show(
        nullptr, "All devices are signed out and the account's networks are removed.", "Delete account",
        {.warningInfo = QString("Warning：this cannot be undone.")});
  });
  ok &= save(folder, "confirm_message", [] {
    auto open = appui::ConfirmDialog::show(nullptr, {.type = appui::DialogType::message,
                                                     .message = "Disconnect from the office network?"});
  });
  // Closing a dialog clears its controller: each picture starts from the same text.
  ok &= save(folder, "confirm_input", [&input] {
    // Set inside the lambda and not once before it, because save() runs the lambda for both
    // widths.
    input.setText("office-laptop");
    auto open = appui::ConfirmDialog::show(
        nullptr, {.type = appui::DialogType::input, .hint = "Device name", .controller = &input});
  });
  ok &= save(folder, "confirm_code", [&code] {
    code.setText("4829");
    auto open = appui::ConfirmDialog::show(nullptr, {.type = appui::DialogType::pinput,
                                                     .controller = &code,
                                                     .tip = "Enter the 6-digit code sent to 138****8000"});
  });
  ok &= save(folder, "confirm_msg_only", [] {
    auto open = appui::ConfirmDialog::show(nullptr, {.type = appui::DialogType::msgOnly,
                                                     .message = "验证码已发送，请查收短信。"});
  });
  ok &= save(folder, "test_code", [] { auto open = appui::TestCodeDialog::show("482913"); });
  ok &= save(folder, "bottom_sheet", [] {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (const char* row : {"Copy address", "Rename device", "Remove device"}) {
      auto* label = new QLabel(row);
      label->setStyleSheet("padding: 12px; color: #303133; font-size: 14px;");
      column->addWidget(label);
    }
    auto open = appui::AppBottomSheet::show(content, QMargins(16, 16, 16, 16), nullptr);
  });
  // The clock is a local of main(), so the process must stop using it before it is destroyed.
  kit::setProcessClock(nullptr);
  return ok ? 0 : 1;
}
