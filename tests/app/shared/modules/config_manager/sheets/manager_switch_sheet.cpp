// Draws the manager-address screen (history wrapping, error line, pop-up, switching)
// and the six invitation cards (with joining and long names) in English and Chinese,
// 360 and 1024 px wide: <folder>/manager_address.png and <folder>/invitation_dialogs.png.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "app/kit/future.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/kit/virtual_clock.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/config_manager/common_config_manager_widget.h"
#include "app/shared/modules/invitation/invitation_dialog.h"
#include "tests/app/shared/net/repository/call_layer_doubles.h"

namespace {

using app::InvitationDialogKind;

// Handling one event can post others, such as layout and repaint requests, so the queue is run
// several times. The count is fixed at eight, so a source that keeps posting cannot hold the
// program here. Real time is not waited for and the virtual clock is not moved.
void settle() {
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
}

// One cell of a sheet: the caption drawn above the picture, and the picture itself. Pictures may
// differ in size; write() makes its cells fit the largest.
struct Shot {
  QString caption;
  QImage image;
};

// One window `width` wide holding a stack with a navigator; `stage` puts the state on it.
QImage render(int width, int height, const std::function<void(kit::Navigator&, QWidget& window)>& stage) {
  QWidget window;
  window.resize(width, height);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, Qt::white);
  window.setPalette(palette);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* host = new QStackedWidget(&window);
  layout->addWidget(host);
  // Declared after the window and so destroyed before it, while the stack it works on, a child of
  // the window, still exists.
  kit::Navigator navigator(host);
  navigator.define("/base", [](const QVariant&) { return new QWidget; });
  auto base = navigator.push("/base");
  appui::setRootNavigator(&navigator, &window);
  window.show();
  // The window is shown and laid out at its size before `stage` touches it; the second settle
  // below lets the new state be drawn before the picture is taken.
  settle();
  stage(navigator, window);
  settle();
  QImage image = window.grab().toImage();
  // Both pointers lead to locals of this function. They are cleared before the return, so the next
  // render does not start with pointers to a destroyed window.
  appui::setRootNavigator(nullptr, nullptr);
  return image;
}

// Places the shots row by row in cells of one size and saves the sheet as a PNG. `columns` must be
// above zero, as it divides. With no shots the sheet is just the title strip. Returns false when
// the file cannot be written, which main turns into the exit code.
bool write(const QString& file, const QString& title, const std::vector<Shot>& shots, int columns) {
  int cellW = 0, cellH = 0;
  for (const Shot& s : shots) {
    cellW = std::max(cellW, s.image.width());
    cellH = std::max(cellH, s.image.height());
  }
  // Rounded up, so a last row that is only partly filled still gets its space: 32 shots in 4
  // columns give 35 / 4 = 8 rows, and 33 would give 9.
  const int rows = (static_cast<int>(shots.size()) + columns - 1) / columns;
  // A gap of 16 px stands left of each column and after the last one, the title strip takes 44 px,
  // and each row adds 40 px for its caption and spacing. Four columns and four rows of 480 by 560
  // cells make a sheet of 2000 by 2444.
  QImage sheet(16 + columns * (cellW + 16), 44 + rows * (cellH + 40), QImage::Format_ARGB32);
  sheet.fill(QColor("#E4E7ED"));
  QPainter painter(&sheet);
  QFont font;
  font.setPixelSize(13);
  painter.setFont(font);
  painter.setPen(QColor("#303133"));
  painter.drawText(16, 26, title);
  for (size_t i = 0; i < shots.size(); ++i) {
    // The remainder picks the column and the quotient the row. With cells of 480 by 560, shot 5
    // lands in column 1 of row 1, at x = 16 + 496 = 512 and y = 44 + 600 = 644.
    const int x = 16 + static_cast<int>(i % columns) * (cellW + 16);
    const int y = 44 + static_cast<int>(i / columns) * (cellH + 40);
    painter.drawText(x, y + 14, shots[i].caption);
    painter.drawImage(x, y + 22, shots[i].image);
    painter.setPen(QColor("#C0C4CC"));
    // The outline runs one pixel outside the picture on each side, so it covers none of the
    // picture. The caption colour is put back afterwards for the next cell.
    painter.drawRect(x - 1, y + 21, shots[i].image.width() + 1, shots[i].image.height() + 1);
    painter.setPen(QColor("#303133"));
  }
  // Painting has to be finished before the image under the painter is saved.
  painter.end();
  if (!sheet.save(file)) {
    qCritical("cannot write %s", qPrintable(file));
    return false;
  }
  qInfo("wrote %s", qPrintable(file));
  return true;
}

// The screen as the shell's page holds it: a column at most 350 wide with margins.
app::CommonConfigManagerWidget* addressScreen(QWidget& window) {
  // Swaps the navigator's stack in the window for a page holding the screen. It relies on render()
  // having put the stack in as the layout's first item, so it can run once per window.
  auto* page = new QWidget;
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* screen = new app::CommonConfigManagerWidget;
  screen->setMaximumWidth(350);
  outer->addWidget(screen, 1, Qt::AlignHCenter);
  QWidget* stack = window.layout()->itemAt(0)->widget();
  // This takes the stack out of the layout only. It remains a child of the window, so the
  // navigator keeps a live host; hiding it stops it from showing behind the page.
  window.layout()->removeWidget(stack);
  stack->hide();
  window.layout()->addWidget(page);
  page->show();
  screen->start();
  return screen;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen when QApplication is constructed, so the variable must be set before
  // that. A value already in the environment is kept, which lets the sheets be drawn on a real
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  i18n::translator().registerTables(i18n::Languages::keys());
  // Nothing in this program moves this clock forward, so a wait on it does not run out while a
  // picture is being taken.
  kit::VirtualClock clock;
  kit::setProcessClock(&clock);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  QDir().mkpath(folder);
  calltest::StorageScope storage;

  auto manager = kit::Locator::instance().put<app::YarvManager>(std::make_shared<app::YarvManager>());
  const QStringList history = {"vpn.example.org:7926", "a-rather-long-manager-name.branch-office.example-company.com:7926",
                               "10.20.30.40:443", "manager.internal", "192.168.100.200:7926", "m.example.cn"};
  // Added from last to first, so the front entry, which also becomes the current address, is the
  // most recently added one.
  for (auto it = history.rbegin(); it != history.rend(); ++it) manager->history().addConnection(*it);
  manager->currentAddress.set(history.front());

  const QLocale locales[2] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)};
  const char* languageNames[2] = {"en", "zh"};
  bool ok = true;

  std::vector<Shot> screens;
  using Set = std::function<void(app::CommonConfigManagerWidget&)>;
  const std::vector<std::pair<QString, Set>> states = {
      {"history", [](app::CommonConfigManagerWidget&) {}},
      {"error line", [](app::CommonConfigManagerWidget& s) {
         s.addressInput()->clear();
         s.controller()->inputText.set(QString());
         auto set = s.controller()->setAddress(QString());
       }},
      {"pop-up", [](app::CommonConfigManagerWidget& s) { s.isPopupOpen.set(true); }},
      {"switching", [](app::CommonConfigManagerWidget& s) { s.controller()->isSwitching.set(true); }},
  };
  for (int language = 0; language < 2; ++language) {
    i18n::translator().setLocale(locales[language]);
    // The four states fill the sheet's four columns, so each row shows one language at one width.
    // The eight cards further down take two rows for the same pair.
    for (const int width : {360, 1024}) {
      for (const auto& state : states) {
        const Set& set = state.second;
        const QImage image = render(width, 560, [&set](kit::Navigator&, QWidget& window) {
          app::CommonConfigManagerWidget* screen = addressScreen(window);
          // What start() has queued is handled first, and only then is the wanted state put on the
          // screen.
          settle();
          set(*screen);
        });
        // The screen's column is 350 wide at most: keep the middle of the wide window.
        const QImage shown = width > 480 ? image.copy((image.width() - 480) / 2, 0, 480, image.height()) : image;
        // A 1024 px window is cut to the 480 columns from (1024 - 480) / 2 = 272 to 751; a 360 px
        // one goes in whole.
        screens.push_back(
            {QStringLiteral("%1, %2 px (middle), %3").arg(languageNames[language]).arg(width).arg(state.first), shown});
      }
    }
  }
  // `&=` does not short-circuit, so a failed save here still lets the cards be drawn and written,
  // and the failure is kept for the exit code.
  ok &= write(folder + "/manager_address.png", "Manager-address screen", screens, 4);

  // Invitation cards.
  // The joining card's join waits on this until every card is drawn.
  kit::Completer<std::optional<app::InvitationDialogResult>> heldJoin;
  std::vector<Shot> cards;
  struct Card {
    QString name;
    InvitationDialogKind kind;
    bool longNames;
    bool joining;
  };
  const std::vector<Card> kinds = {
      {"invite", InvitationDialogKind::invite, false, false},
      {"invite, long names", InvitationDialogKind::invite, true, false},
      {"eligible", InvitationDialogKind::eligible, false, false},
      {"eligible, joining", InvitationDialogKind::eligible, true, true},
      {"already a member", InvitationDialogKind::alreadyMember, false, false},
      {"e-mail not bound", InvitationDialogKind::unboundEmail, true, false},
      {"wrong account", InvitationDialogKind::wrongAccount, true, false},
      {"invalid", InvitationDialogKind::invalid, false, false},
  };
  for (int language = 0; language < 2; ++language) {
    i18n::translator().setLocale(locales[language]);
    for (const int width : {360, 1024}) {
      for (const Card& card : kinds) {
        const QImage image = render(width, 520, [&](kit::Navigator&, QWidget&) {
          app::InvitationDialogRequest request;
          request.kind = card.kind;
          request.spaceName = card.longNames ? QStringLiteral("研发中心 Research and Development Centre of the Northern Region")
                                             : QStringLiteral("Team A");
          request.inviteeEmail = card.longNames
                                     ? QStringLiteral("ada.lovelace.with.a.long.address@example-company.example.org")
                                     : QStringLiteral("ann@example.com");
          request.expiresText = QStringLiteral("2030-01-02 03:04");
          request.currentAccount = QStringLiteral("bob.builder@example.com");
          request.closer = std::make_shared<std::function<void()>>();
          request.join = [&heldJoin]() { return kit::detail::awaitFuture(heldJoin.future()); };
          auto shown = app::InvitationDialog::show(request);
          // The card has to be on the window before the search below can find it.
          settle();
          if (card.joining) {
            // The dialog is looked up among the children of all top-level windows, as no pointer
            // to it is at hand here. Its join() then waits on heldJoin, which keeps the card in
            // its joining state for the picture.
            for (QWidget* top : QApplication::topLevelWidgets()) {
              for (QWidget* w : top->findChildren<QWidget*>()) {
                if (auto* dialog = dynamic_cast<app::InvitationDialog*>(w)) auto joining = dialog->join();
              }
            }
          }
        });
        // The card is as wide at every width: keep the middle of the wide window.
        const QImage shown = width > 420 ? image.copy((image.width() - 420) / 2, 0, 420, image.height()) : image;
        cards.push_back(
            {QStringLiteral("%1, %2 px (middle), %3").arg(languageNames[language]).arg(width).arg(card.name), shown});
      }
    }
  }
  // Their cards are gone: the held joins end now instead of waiting for ever.
  heldJoin.complete(std::nullopt);
  ok &= write(folder + "/invitation_dialogs.png", "Invitation cards", cards, 4);
  // Removed while the application, the clock and the storage scope still exist; as locals of main
  // they go only after the return.
  kit::Locator::instance().remove<app::YarvManager>({}, true);
  return ok ? 0 : 1;
}
