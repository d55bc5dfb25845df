/*
 * These tests drive the dialog gallery page in a real window with simulated clicks and keys. The
 * fixture opens storage and pushes the page by its route; tap() then opens an entry, and
 * closeOpenDialog() clears it away before the next step. The main test walks all 27 entries and
 * checks how each reacts to the barrier, Escape and its own buttons, and that storage is unchanged
 * afterwards. The others cover cleared input fields, the back arrow and rendered sheets in two
 * languages and widths. The event loop is drained after each action, before the outcome is
 * checked.
 */
#include "app/shared/common/debug/dialog_gallery_page.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/ui/dialogs/confirm_dialog.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/widgets/common_page_top_bar.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/app/shared/support/sheet_grid.h"

namespace app {
namespace {

using testsupport::allOf;
using testsupport::firstOf;

class DialogGallery : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first because the navigator, window and loop used below belong to it.
    // TearDown goes the other way round.
    AppWindowFixture::SetUp();
    ASSERT_TRUE(storeDir.isValid());
    QCoro::waitFor(AppStorage::open(storeDir.path(), std::make_shared<platform::InMemorySecretStore>()));
    // Reached only by its route, as the shell's route table registers it.
    navigator->define("/test", [](const QVariant&) { return new DialogGalleryPage; });
    auto opened = navigator->push("/test");
    loop.drain();
    page = dynamic_cast<DialogGalleryPage*>(navigator->currentPage());
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    // The limit of five keeps a dialog that refuses to close from hanging the teardown.
    for (int i = 0; i < 5 && navigator->hasModal(); ++i) closeOpenDialog();
    AppStorage::close();
    AppWindowFixture::TearDown();
  }

  // A closed dialog can still be among the window's children, so the first one not marked closed
  // is taken. The result is null when none is open.
  appui::MModalDialog* openDialog() const {
    for (auto* h : allOf<appui::MModalDialog>(window.get())) {
      if (!h->isClosed()) return h;
    }
    return nullptr;
  }
  // Does nothing but drain the loop when no dialog is open, so tests may call it whether or not
  // the previous step already closed the dialog.
  void closeOpenDialog() {
    if (auto* h = openDialog()) h->close(QVariant());
    loop.drain();
  }
  // Entries count from 1, as in the tables of the tests, so tap(1) clicks the button at index 0.
  void tap(int entry) {
    QTest::mouseClick(page->entryButtons().at(entry - 1), Qt::LeftButton, {}, QPoint(10, 10));
    loop.drain();
  }
  // The footer buttons of the open dialog (the card's footer, not sample rows in its body).
  std::vector<tolm::MButtonSetItem*> footerButtons() const {
    // No open dialog, no card and no footer each give an empty list, so a dialog without footer
    // buttons simply has nothing to press.
    appui::MModalDialog* h = openDialog();
    if (h == nullptr) return {};
    auto* card = firstOf<tolm::MModal>(h);
    if (card == nullptr || card->footer() == nullptr) return {};
    for (auto* set : allOf<tolm::MButtonSet>(card->footer())) {
      if (!set->isHidden()) return set->items();
    }
    // Covers a footer that is itself the button set instead of a container around one.
    if (auto* set = dynamic_cast<tolm::MButtonSet*>(card->footer())) return set->items();
    return {};
  }
  QString toastText() const {
    auto* toast = appui::currentFeedbackToast();
    return toast != nullptr && toast->isVisible() ? toast->label()->text() : QString();
  }
  // Joins path and content of each readable file below the store directory, so that comparing two
  // results reveals a new, removed or changed file.
  QByteArray storeFiles() const {
    QByteArray all;
    QDirIterator it(storeDir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) all += file.fileName().toUtf8() + file.readAll();
    }
    return all;
  }

  QTemporaryDir storeDir;
  // Set in SetUp from the navigator's current page and not deleted here.
  DialogGalleryPage* page = nullptr;
};

TEST_F(DialogGallery, EveryEntryOpensItsDialogOrToastAndClosesAsItShould) {
  const QStringList labels = {
      "large-modal 双按钮", "large-modal 单按钮", "ConfirmDialog 纯消息", "ConfirmDialog 消息确认",
      "ConfirmDialog 输入框", "ConfirmDialog 验证码", "Toast 成功-刷新成功", "Toast 错误-接口长文案",
      "Toast Success-English", "Toast Error-English", "找回密码验证码按钮", "NoticeDialog warning",
      "NoticeDialog error", "NoticeDialog success", "NoticeDialog loading", "DeleteAccountDialog warning",
      "DeleteAccountDialog error", "NoticeDialog 自定义确认文案", "薄壳 + MModal（bodyWidget）", "VPN 断开原因弹窗",
      "VPN 通知权限弹窗", "VPN 前台服务弹窗", "VPN 添加配置弹窗", "版本检查-强制更新", "版本检查-推荐更新",
      "版本检查-版本不兼容", "Passkey 删除指引（薄壳直用）"};
  std::vector<DialogGalleryItem> items = page->items();
  ASSERT_EQ(items.size(), 27u);
  ASSERT_EQ(page->entryButtons().size(), 27u);
  // Labels are indexed from 0 while the sets and maps below use entry numbers from 1, hence i + 1
  // in the message.
  for (int i = 0; i < 27; ++i) EXPECT_EQ(items[i].label, labels[i]) << i + 1;

  const QMap<int, QString> toasts = {{7, "refreshSuccess"},
                                     {8, "接口请求失败：请检查当前网络连接或稍后重试。"},
                                     {9, "Refresh completed. Subscription and device status are now up to date."},
                                     {10, "Request failed. Please check your network connection and try again."}};
  // Barrier and Escape are separate rules. Entry 1 ignores the barrier but closes on Escape, while
  // entries 24 and 26 ignore both and need a button or a direct close.
  const QSet<int> barrierCloses = {3, 4, 5, 6, 11, 21, 22, 23, 25, 27};
  const QSet<int> escapeKeeps = {24, 26};
  // Taken before the first tap and compared after the last, to show that trying out the samples
  // writes nothing to storage.
  const QByteArray storeBefore = storeFiles();
  for (int entry = 1; entry <= 27; ++entry) {
    SCOPED_TRACE(entry);
    if (toasts.contains(entry)) {
      tap(entry);
      EXPECT_FALSE(navigator->hasModal());
      EXPECT_EQ(toastText(), toasts[entry]);
      EXPECT_EQ(appui::currentFeedbackToast()->type(),
                entry == 8 || entry == 10 ? appui::FeedbackToastType::error : appui::FeedbackToastType::normal);
      continue;
    }
    tap(entry);
    ASSERT_TRUE(navigator->hasModal());
    EXPECT_EQ(firstOf<tolm::MModal>(openDialog()) != nullptr || firstOf<appui::ConfirmDialog>(openDialog()) != nullptr,
              true);
    QTest::mouseClick(window->findChild<QWidget*>("kit.modal.barrier"), Qt::LeftButton, {}, QPoint(2, 2));
    loop.drain();
    EXPECT_EQ(navigator->hasModal(), !barrierCloses.contains(entry)) << "barrier";
    // Some entries are still open at this point by design. They must be closed, or the next tap
    // would meet the old dialog.
    closeOpenDialog();

    tap(entry);
    QTest::keyClick(openDialog(), Qt::Key_Escape);
    loop.drain();
    EXPECT_EQ(navigator->hasModal(), escapeKeeps.contains(entry)) << "escape";
    closeOpenDialog();

    // Every button that can be pressed only closes the dialog.
    tap(entry);
    // Pressing a button closes its dialog, so the buttons are counted once and the dialog is
    // opened anew for each of them. The button pointers are fetched again after every tap, since
    // they belong to that one dialog.
    const size_t count = footerButtons().size();
    closeOpenDialog();
    for (size_t b = 0; b < count; ++b) {
      tap(entry);
      tolm::MButtonSetItem* button = footerButtons().at(b);
      // A button in another state cannot be pressed, but its dialog is open and has to be closed
      // before the loop goes on.
      if (button->data().status != tolm::MButtonStatus::normal) {
        closeOpenDialog();
        continue;
      }
      button->activate();
      loop.drain();
      EXPECT_FALSE(navigator->hasModal()) << "button " << b;
      closeOpenDialog();
    }
  }
  EXPECT_EQ(storeFiles(), storeBefore);
}

TEST_F(DialogGallery, TheInputAndCodeSamplesStartEmptyEachTime) {
  // The text is planted before the dialog opens, so an empty field proves that opening clears the
  // controller. The typed text must then show up in the same controller, and opening again must
  // clear that too.
  page->inputController().setText(QStringLiteral("left over"));
  tap(5);
  auto* input = firstOf<appui::ConfirmDialog>(openDialog());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->inputField()->text().isEmpty());
  QTest::keyClicks(input->inputField(), "typed");
  EXPECT_EQ(page->inputController().text(), "typed");
  closeOpenDialog();
  tap(5);
  EXPECT_TRUE(firstOf<appui::ConfirmDialog>(openDialog())->inputField()->text().isEmpty());
  closeOpenDialog();

  page->pinController().setText(QStringLiteral("12"));
  tap(6);
  ASSERT_NE(firstOf<appui::ConfirmDialog>(openDialog()), nullptr);
  EXPECT_TRUE(page->pinController().text().isEmpty());
  // A complete code closes the dialog.
  page->pinController().setText(QStringLiteral("123456"));
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
  tap(6);
  EXPECT_TRUE(page->pinController().text().isEmpty());
}

TEST_F(DialogGallery, TheBackArrowClosesThePage) {
  EXPECT_EQ(navigator->currentRoute(), "/test");
  auto* back = page->findChild<QWidget*>("common.back.button");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton, {}, QPoint(5, 5));
  loop.drain();
  EXPECT_EQ(navigator->currentRoute(), "/start");
  EXPECT_EQ(navigator->pageCount(), 1);
}

// Sheets: the page and each of its dialogs and toasts, English and Chinese, 360 and 720 wide.
TEST_F(DialogGallery, RendersThePageAndEveryDialogInBothLanguagesAndWidths) {
  // The translator is shared by the whole process, so tables are registered only if no earlier
  // test did so, and the locale is put back at the end.
  if (!i18n::translator().hasTables()) i18n::translator().registerTables(i18n::Languages::keys());
  const QLocale before = i18n::translator().locale();
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)}) {
    i18n::translator().setLocale(locale);
    for (const int width : {360, 720}) {
      window->resize(width, 640);
      loop.drain();
      QApplication::processEvents();
      testsupport::SheetGrid grid(width == 360 ? 7 : 5);
      grid.addWidget(QStringLiteral("page"), window.get());
      for (int entry = 1; entry <= 27; ++entry) {
        tap(entry);
        // Two digits show a partly filled code. A complete one would close the dialog before the
        // picture is taken.
        if (entry == 6) page->pinController().setText(QStringLiteral("12"));
        loop.advance(std::chrono::milliseconds(400));  // toasts fade in
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        grid.addWidget(QStringLiteral("%1 %2").arg(entry).arg(page->items()[entry - 1].label), window.get());
        closeOpenDialog();
        // Toasts are not dialogs, so closeOpenDialog() leaves them alone. Without this one would
        // appear in the next entry's picture; deleting null is harmless when there was none.
        delete appui::currentFeedbackToast();
      }
      // The page itself plus 27 entries. A sheet is written for each pairing of language and
      // width, four in all, with names such as dialog_gallery_zh_360.
      EXPECT_EQ(grid.size(), 28u);
      grid.write(QStringLiteral("dialog_gallery_%1_%2").arg(locale.language() == QLocale::Chinese ? "zh" : "en").arg(width));
    }
  }
  i18n::translator().setLocale(before);
}

}  // namespace
}  // namespace app
