// Picture sheets of the feedback screens, in English and Chinese, narrow and wide:
// the form in its states, the confirm and log range dialogs, the thread detail and
// the screenshot preview. Writes feedback_form.png, feedback_dialogs.png,
// feedback_detail.png and feedback_preview.png.
#include "sheet_support.h"

#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_detail_widget.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"
#include "app/shared/modules/feedback/feedback_log_config_dialog.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace app;
namespace pb = manager::v25::client;

// Draws a plain picture with a frame and a diagonal, so that cropping or stretching shows up in
// the sheets. The far edges move in by 5 because `drawRect` with a 1 px pen covers one pixel more
// than the width: for 640 px the frame spans columns 4 to 635, leaving 4 px free on both sides.
QString writePng(const QString& path, QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.drawRect(image.rect().adjusted(4, 4, -5, -5));
  painter.drawLine(0, 0, size.width(), size.height());
  // Ends painting before the image is saved, as the painter would otherwise still be active on it.
  painter.end();
  image.save(path, "PNG");
  return path;
}

// Alternates 1 ms of virtual time with Qt event handling, four times. The total of 4 ms is small
// on purpose-built timings such as the 60 ms slide step in `fillPreview`.
void settle(testsupport::VirtualLoop& loop) {
  for (int i = 0; i < 4; ++i) {
    loop.advance(std::chrono::milliseconds(1));
    QApplication::processEvents();
  }
}

// A window of `size` with a navigator; `content` builds the page; `open` may show a
// dialog over it. Returns the window's picture.
QLabel* windowShot(QSize size, testsupport::VirtualLoop& loop, const std::function<QWidget*()>& content,
                   const std::function<void(QWidget* page)>& open = {}) {
  auto* window = new QWidget;
  window->setFixedSize(size);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QStackedWidget(window);
  column->addWidget(pages);
  auto navigator = std::make_shared<kit::Navigator>(pages);
  QWidget* built = nullptr;
  navigator->define("/page", [&](const QVariant&) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor("#F5F6F8"));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    // With an empty `content` the page stays blank and `built` stays null; the dialog shots use
    // this, and their callbacks ignore the argument.
    built = content ? content() : nullptr;
    if (built) layout->addWidget(built);
    return page;
  });
  auto first = navigator->push("/page");
  // Makes this window the application window for the length of the shot, which is how
  // `fillPreview` finds it again through `appWindow`.
  appui::setRootNavigator(navigator.get(), window);
  window->show();
  settle(loop);
  if (open) open(built);
  settle(loop);
  auto* label = new QLabel;
  label->setPixmap(window->grab());
  // The global pointers are cleared before the objects behind them are destroyed, so nothing run
  // by the teardown or the drain can reach a dead navigator or window through them.
  appui::setRootNavigator(nullptr, nullptr);
  navigator.reset();
  delete window;
  loop.drain();
  return label;
}

// Three test pictures with different shapes: wide, tall and square. The temporary directory is
// deleted together with this object, so it must outlive every shot that reads the paths.
struct Files {
  QTemporaryDir dir;
  QString a, b, c;
  Files() {
    a = writePng(dir.filePath("first.png"), {640, 400}, QColor("#3A7BD5"));
    b = writePng(dir.filePath("second.png"), {300, 600}, QColor("#E07A5F"));
    c = writePng(dir.filePath("third.png"), {800, 800}, QColor("#81B29A"));
  }
};

// Builds a form with fixed services: zero log off and a device info sync that does nothing. The
// default config gives the new-feedback form, and a follow-up config can be passed instead.
CommonFeedbackSubmitWidget* form(CommonFeedbackSubmitConfig config = {}) {
  FeedbackSubmitServices services;
  services.zeroLogEnabled = [] { return false; };
  services.syncDeviceInfo = [] {};
  return new CommonFeedbackSubmitWidget(config, services);
}

// Adds one row per width with four cells. The states are written into the controller directly, so
// no real picking, uploading or submitting is needed to reach them.
void fillForm(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop, Files& files) {
  for (int width : {360, 720}) {
    const QSize size(width, 900);
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"new, empty", windowShot(size, loop, [] { return form(); })});
    cells.push_back({"fault: error, tiles, logs", windowShot(size, loop, [] { return form(); }, [&](QWidget* w) {
                       auto* f = static_cast<CommonFeedbackSubmitWidget*>(w);
                       auto* c = f->controller();
                       c->onTypeChanged(FeedbackType::fault);
                       // Validates while the description is still empty, which brings up the error
                       // named in the cell's label.
                       c->validate();
                       // One tile for each upload status plus a second successful one. Only the
                       // successful entries carry a string after the status; the uploading and
                       // failed ones have none. The second picture is used twice under different
                       // ids, 2 and 4.
                       std::vector<PickedScreenshot> images{
                           {1, {files.a, common::UploadStatus::success, QString("1")}},
                           {2, {files.b, common::UploadStatus::uploading, std::nullopt}},
                           {3, {files.c, common::UploadStatus::failed, std::nullopt}},
                           {4, {files.b, common::UploadStatus::success, QString("4")}}};
                       c->images.assign(images);
                       c->logRangeDays.set(3);
                       c->logExpireDays.set(30);
                       c->logEnabled.set(true);
                     })});
    cells.push_back({"long text, submitting", windowShot(size, loop, [] { return form(); }, [&](QWidget* w) {
                       auto* f = static_cast<CommonFeedbackSubmitWidget*>(w);
                       // Repeats a mixed Chinese and English sentence eight times, so that
                       // wrapping and overflow of the field can be seen in both scripts.
                       f->descriptionField()->setPlainText(
                           QString("连接在切换网络后断开，重新连接需要很久。The tunnel drops after the laptop wakes up; ")
                               .repeated(8));
                       // Sets only the flag, without starting a submission, so the form stays in
                       // this state until the grab.
                       f->controller()->submitting.set(true);
                     })});
    cells.push_back({"follow-up of a fault", windowShot(size, loop, [] {
                       return form(CommonFeedbackSubmitConfig::followUp("fb-1", FeedbackType::fault));
                     })});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

void fillDialogs(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  // Looks the text up at the time of the call, so it follows the locale that `main` set before
  // this function.
  auto t = [](const char* key) { return appui::translate(QString::fromLatin1(key)); };
  for (int width : {360, 720}) {
    const QSize size(width, 560);
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"submitted", windowShot(size, loop, {}, [&](QWidget*) {
                       // The dialog is shown over the blank page and its result is not awaited.
                       // Waiting here would block the shot, as nobody presses a button.
                       auto shown = FeedbackConfirmDialog::show(nullptr, t("feedbackSubmitSuccessTitle"),
                                                                t("feedbackSubmitAnother"), t("cancel"), t("confirm"),
                                                                "feedback.submit.success", FeedbackDialogIcon::success);
                     })});
    cells.push_back({"leave", windowShot(size, loop, {}, [&](QWidget*) {
                       auto shown = FeedbackConfirmDialog::show(nullptr, t("feedbackLeaveTitle"), t("feedbackLeaveDesc"),
                                                                t("cancel"), t("feedbackLeaveConfirm"), "feedback.leave",
                                                                FeedbackDialogIcon::warning);
                     })});
    cells.push_back({"delete", windowShot(size, loop, {}, [&](QWidget*) {
                       // Differs from the two confirm dialogs above in having no icon and in
                       // passing true as the last argument.
                       auto shown = FeedbackConfirmDialog::show(nullptr, t("feedbackDeleteTitle"), t("feedbackDeleteDesc"),
                                                                t("cancel"), t("feedbackDeleteConfirm"), "feedback.delete",
                                                                FeedbackDialogIcon::none, true);
                     })});
    cells.push_back({"log range 3 / 30", windowShot(size, loop, {}, [&](QWidget*) {
                       auto shown = FeedbackLogConfigDialog::show(nullptr, true, 3, 30, {}, {});
                     })});
    cells.push_back({"log range, uploading", windowShot(size, loop, {}, [&](QWidget*) {
                       // Holds the dialog in its uploading state by giving it a callback whose
                       // task does not finish. The lambda captures nothing, so the suspended
                       // coroutine has no captured data that could go out of scope.
                       auto shown = FeedbackLogConfigDialog::show(
                           nullptr, true, 7, 7,
                           [](int, int) -> kit::Task<bool> {
                             // Static, so the completer outlives the suspended coroutine. Nothing
                             // here completes it, and the same one serves every width and
                             // language.
                             static kit::Completer<bool> never;
                             auto f = never.future();
                             co_return co_await f;
                           },
                           {});
                       // The dialog's content has to exist before it can be searched for, hence
                       // this settle ahead of the one in `windowShot`.
                       settle(loop);
                       // `show` does not hand out the content widget, so it is looked for among
                       // all widgets and confirmed in code, which starts the callback above.
                       for (auto* content : QApplication::allWidgets()) {
                         if (auto* log = dynamic_cast<LogConfigContent*>(content)) log->confirm();
                       }
                     })});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

// Builds a thread with the given number of replies, alternating between admin (even index) and
// user (odd index). With 3, the replies are at 10:00 from the admin, 10:01 from the user and 10:02
// from the admin. The index is appended to "10:0" as a single digit, so more than 10 replies would
// give malformed dates.
pb::Feedback sampleThread(int replies) {
  pb::Feedback thread;
  thread.set_id("fb-1");
  thread.set_createdat("2026-03-05T08:30:00+08:00");
  thread.set_type(3);
  // The literal tags show whether the view treats user text as plain text: they must appear as
  // typed.
  thread.set_content("<b>not bold</b> After the laptop wakes up the tunnel stays connected but no traffic passes. "
                     "切换 Wi-Fi 后需要手动重连。");
  // Calling the mutable accessor is enough to mark the log info as present, even though no field
  // in it is set.
  thread.mutable_loginfo();
  for (int i = 0; i < 2; ++i) {
    auto* file = thread.add_files();
    file->set_id("f" + std::to_string(i));
    file->set_exists(true);
  }
  for (int i = 0; i < replies; ++i) {
    auto* reply = thread.add_replies();
    reply->set_createdat("2026-03-06T10:0" + std::to_string(i) + ":00+08:00");
    reply->set_fromadmin(i % 2 == 0);
    reply->set_content(i % 2 == 0 ? "Thanks, we are looking into it. 请更新到最新版本后再试。" : "Still happens on 1.4.2.");
    // Only the second reply gets log info and a file, so a thread needs at least two replies to
    // show attachments inside a reply.
    if (i == 1) {
      reply->mutable_loginfo();
      reply->add_files()->set_id("r1");
    }
  }
  return thread;
}

CommonFeedbackDetailWidget* detail() {
  // No manager here: the view is given its thread directly below.
  return new CommonFeedbackDetailWidget("fb-1");
}

void fillDetail(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop) {
  for (int width : {360, 720}) {
    const QSize size(width, 900);
    // Makes an `open` callback for one case. The inner lambda copies `replies` and `expand`,
    // because it runs after this call has returned; only the loop is kept by reference.
    auto withThread = [&](int replies, bool expand) {
      return [&loop, replies, expand](QWidget* w) {
        auto* d = static_cast<CommonFeedbackDetailWidget*>(w);
        d->controller()->feedback.update([&](std::optional<pb::Feedback>& held) { held = sampleThread(replies); });
        d->controller()->loadState.set(LoadState::data);
        // Toggles after the thread is in place, so the replies being unfolded already exist.
        if (expand) d->controller()->toggleReplies();
        settle(loop);
      };
    };
    std::vector<sheet::Sheet::Cell> cells;
    cells.push_back({"3 replies, folded", windowShot(size, loop, detail, withThread(3, false))});
    cells.push_back({"3 replies, expanded", windowShot(size, loop, detail, withThread(3, true))});
    cells.push_back({"no replies", windowShot(size, loop, detail, withThread(0, false))});
    // No thread is injected, so this shows the state the view reaches by itself.
    cells.push_back({"error", windowShot(size, loop, detail)});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

void fillPreview(sheet::Sheet& page, const QString& tag, testsupport::VirtualLoop& loop, Files& files) {
  for (int width : {480, 1000}) {
    const QSize size(width, 760);
    // Wraps a config into an `open` callback. The config is copied into it, so temporaries passed
    // by the cells below may go away before the dialog is opened.
    auto preview = [&loop](FeedbackImagePreviewConfig config) {
      return [&loop, config](QWidget*) {
        auto shown = FeedbackImagePreviewDialog::open(nullptr, config);
        settle(loop);
      };
    };
    std::vector<sheet::Sheet::Cell> cells;
    // The start index counts from zero, so 1 opens on the second of the three pictures.
    cells.push_back({"three, second shown", windowShot(size, loop, {}, preview(FeedbackImagePreviewDialog::local(
                                                                           true, 1, {files.a, files.b, files.c})))});
    cells.push_back({"broken and missing", windowShot(size, loop, {}, [&](QWidget*) {
                       // The path gone.png is never written, so the first item points to a file
                       // that does not exist, while the second one is a readable picture. The
                       // third item, appended below, has no value in its optional field.
                       FeedbackImagePreviewConfig config =
                           FeedbackImagePreviewDialog::local(true, 0, {files.dir.filePath("gone.png"), files.a});
                       config.items.push_back({"x", "x.png", std::nullopt, false});
                       // Calls the returned callback at once; it ignores its argument, so null is
                       // fine.
                       preview(config)(nullptr);
                     })});
    cells.push_back({"one picture", windowShot(size, loop, {}, preview(FeedbackImagePreviewDialog::local(true, 0, {files.c})))});
    cells.push_back({"sliding from the first to the third, 60 of 180 ms", windowShot(size, loop, {}, [&](QWidget*) {
                       preview(FeedbackImagePreviewDialog::local(true, 0, {files.a, files.b, files.c}))(nullptr);
                       // The dialog is looked up inside the window that `windowShot` registered.
                       // If the window or the dialog is not found, the cast gives null and the
                       // picture is taken without the slide.
                       QWidget* window = appui::appWindow();
                       // The dialog has no meta-object of its own: found by its name.
                       QWidget* found = window ? window->findChild<QWidget*>("feedback.image.preview") : nullptr;
                       if (auto* dialog = dynamic_cast<FeedbackImagePreviewDialog*>(found)) {
                         // Starts the move from index 0 to index 2, then advances the virtual
                         // clock by 60 ms, a third of the 180 ms in the label. Virtual time keeps
                         // this repeatable, whatever the speed of the machine. The settle in
                         // `windowShot` adds another 4 ms before the grab.
                         dialog->thumbnailClicked(2);
                         loop.advance(std::chrono::milliseconds(60));
                       }
                     })});
    page.addRow(QString("%1 px %2").arg(width).arg(tag), cells);
  }
}

bool save(sheet::Sheet& page, const QString& folder, const QString& name) {
  page.keepNaturalWidth();
  const QString file = folder + "/" + name + ".png";
  const bool ok = page.save(file);
  qInfo("wrote %s", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform so the sheets can be made without a display. It has to be
  // set before QApplication reads it.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);
  testsupport::VirtualLoop loop;
  // The text tables are registered before the first `setLocale` and before any widget asks for a
  // text.
  i18n::translator().registerTables(i18n::Languages::keys());
  auto config = kit::Locator::instance().put(std::make_shared<ManagerConfig>());
  // The size limit is set before the first form is built, so that the forms find it in the shared
  // config.
  config->maxFileSize.set(10'000'000);
  // Lives until `main` returns, longer than all the sheets, because the form and preview shots
  // read these files.
  Files files;
  const std::pair<QLocale, QString> languages[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "(en)"},
                                                   {QLocale(QLocale::Chinese, QLocale::China), "(zh)"}};
  bool ok = true;
  {
    // Each sheet has its own block, so its pictures are freed before the next sheet is filled.
    sheet::Sheet page("feedback_form");
    for (const auto& [locale, tag] : languages) {
      i18n::translator().setLocale(locale);
      fillForm(page, tag, loop, files);
    }
    // The save runs whatever the value of `ok`, so one failed sheet does not stop the others, yet
    // still makes the exit code 1.
    ok &= save(page, folder, "feedback_form");
  }
  {
    sheet::Sheet page("feedback_dialogs");
    for (const auto& [locale, tag] : languages) {
      i18n::translator().setLocale(locale);
      fillDialogs(page, tag, loop);
    }
    ok &= save(page, folder, "feedback_dialogs");
  }
  {
    sheet::Sheet page("feedback_detail");
    for (const auto& [locale, tag] : languages) {
      i18n::translator().setLocale(locale);
      fillDetail(page, tag, loop);
    }
    ok &= save(page, folder, "feedback_detail");
  }
  {
    sheet::Sheet page("feedback_preview");
    for (const auto& [locale, tag] : languages) {
      i18n::translator().setLocale(locale);
      fillPreview(page, tag, loop, files);
    }
    ok &= save(page, folder, "feedback_preview");
  }
  // Takes the config out of the process-wide locator once the last sheet has been destroyed.
  kit::Locator::instance().remove<ManagerConfig>({}, true);
  return ok ? 0 : 1;
}
