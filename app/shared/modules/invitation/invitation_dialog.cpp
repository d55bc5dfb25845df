/*
 * Turns one invitation request into a modal card and hands back, as a task, the action the card
 * closed with. The constructor picks one of two layouts: a notice with icon and plain text, or a
 * body with title, info box and corner close control. Clicks, Escape and the flow's closer all end
 * in close(), whose result travels as a QVariant through the enclosing dialog to answerOf(). While
 * isJoining_ is set the ways to dismiss the card are held back and the footer is rebuilt to show
 * it. alive_ tells code that can outlast the card whether its members may still be touched.
 */
#include "app/shared/modules/invitation/invitation_dialog.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/widgets/elided_plain_label.h"

namespace app {

namespace {

using tolm::TolmTheme;
using Kind = InvitationDialogKind;
using Action = InvitationDialogAction;

// Both ids are used twice: as the semantic identifier given to a button, and as the object name
// that primaryButton() and secondaryButton() search for. The lookup therefore depends on the
// button set naming its widgets after the identifier.
const QString kPrimaryId = QStringLiteral("invitation.dialog.primary");
const QString kSecondaryId = QStringLiteral("invitation.dialog.secondary");

QString textOf(const QString& key) { return i18n::tr(key); }

// The cast drops the fraction, so 14.6 becomes 14 pixels. A size below 1 would become 0, which
// QFont does not accept.
QFont sized(QFont font, double pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(static_cast<int>(pixels));
  font.setWeight(weight);
  return font;
}

// The label is created without a parent; the layout it is added to gives it one, and with it an
// owner.
QLabel* textLabel(const QString& text, double size, const QColor& color, Qt::Alignment align,
                  QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text);
  // Stops Qt from detecting markup, so a text containing "<b>" is shown with those characters.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(align);
  label->setFont(sized(label->font(), size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// The 18 px close icon in the card's corner.
class CloseControl final : public QAbstractButton {
 public:
  // The 26 px box leaves an even margin around the icon: 4 + 18 + 4 = 26. Strong focus makes the
  // control reachable by Tab as well as by click.
  explicit CloseControl(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* glyph = new tolm::MIcon({.variant = tolm::micon::getTolmVariant(),
                                   .icon = "close",
                                   .fill = TolmTheme::colorFg.auxiliary().name(QColor::HexRgb).toStdString(),
                                   .width = 18.0,
                                   .height = 18.0},
                                  this);
    // The icon is a child lying over the button; without this attribute it would take the mouse
    // events meant for the button.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    glyph->setGeometry(4, 4, 18, 18);
    new tolm::FocusRing(this, this, 13);
  }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so an override must exist. Nothing is drawn
  // here because the child icon paints itself.
  void paintEvent(QPaintEvent*) override {}
  void keyPressEvent(QKeyEvent* event) override {
    // Enter and Return click on the first press. Repeats from a held key go to the base class
    // instead, so holding the key does not click again through this branch.
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
      if (isEnabled()) click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

// The info box's panel in the secondary background colour.
class InfoPanel final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TolmTheme::colorBg.secondary());
    const double radius = TolmTheme::radius.medium();
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
  }
};

// The task is taken by value, so the coroutine's own frame keeps it alive across the wait.
kit::Task<std::optional<InvitationDialogResult>> answerOf(kit::Task<QVariant> route) {
  const QVariant result = co_await route;
  // The exact type is compared before unpacking. A dialog that closed without a result, or with
  // some other type, gives none rather than a default result that would read as dismissed.
  if (result.metaType() == QMetaType::fromType<InvitationDialogResult>()) {
    co_return result.value<InvitationDialogResult>();
  }
  co_return std::nullopt;
}

}  // namespace

kit::Task<std::optional<InvitationDialogResult>> InvitationDialog::show(InvitationDialogRequest request,
                                                                        QWidget* context) {
  // The builder holds its own copy of the request, so it does not depend on this function's
  // parameter still being alive when the card is built. With the barrier not dismissible, a click
  // beside the card does not close it.
  auto route = appui::showMModal(
      [request](QWidget*) -> QWidget* { return new InvitationDialog(request); }, context,
      {.barrierDismissible = false, .semanticIdentifier = QStringLiteral("invitation.dialog")});
  return answerOf(std::move(route));
}

InvitationDialog::InvitationDialog(InvitationDialogRequest request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
  setObjectName(QStringLiteral("invitation.dialog.card"));
  // The flow holds the same shared function object, so filling it in here is what lets supersede()
  // reach this card. The weak pointer makes a call that arrives after destruction do nothing.
  if (request_.closer) {
    std::weak_ptr<bool> alive = alive_;
    *request_.closer = [this, alive] {
      if (!alive.expired()) onCloseRequested();
    };
  }

  // The slot must exist before rebuildFooter() fills it and before the card props take it as their
  // footer. Later rebuilds swap only the slot's content and leave the card as it is.
  footer_ = new appui::PartSlot;
  rebuildFooter();

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("icon-modal");
  card.theme = &tolm::tolmTheme();
  card.width = kWidth;
  card.footerWidget = footer_;
  if (isNotice()) {
    const bool member = request_.kind == Kind::alreadyMember;
    card.icon = "warning";
    card.iconColor = "color.semantic.type_fg.warning";
    card.title = textOf(member ? QStringLiteral("invitationAlreadyMemberTitle") : QStringLiteral("invitationInvalidTitle"))
                     .toStdString();
    card.bodyIsText = true;
    card.bodyText =
        textOf(member ? QStringLiteral("invitationAlreadyMemberMessage") : QStringLiteral("invitationInvalidMessage"))
            .toStdString();
    card.bodyTextSemanticIdentifier = "invitation.dialog.message";
  } else {
    // centeredBody() also fills rows_ and infoBox_ on the way, so for notices these keep their
    // initial empty values.
    card.bodyIsText = false;
    card.bodyWidget = centeredBody();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);

  // Notices get no corner control, so close_ stays null for them and each use of it outside this
  // block has to allow for that.
  if (!isNotice()) {
    close_ = new CloseControl(this);
    appui::setSemanticsIdentifier(close_, QStringLiteral("invitation.dialog.close"));
    close_->setAccessibleName(i18n::tr(QStringLiteral("invitationClose")));
    QObject::connect(close_, &QAbstractButton::clicked, this, [this] {
      if (!isJoining_) closeWith(Action::dismissed);
    });
    close_->raise();
  }
}

InvitationDialog::~InvitationDialog() {
  // Expires every weak pointer taken from alive_, which is how a join still waiting learns that
  // the card is gone. The shared closer is then emptied, since the flow may hold it longer than
  // the card lives.
  alive_.reset();
  if (request_.closer) *request_.closer = nullptr;
}

// The two kinds answered here differ in more than text: they get the icon layout, no close
// control, and the "-end" button variants instead of the "-fill" ones.
bool InvitationDialog::isNotice() const {
  return request_.kind == Kind::alreadyMember || request_.kind == Kind::invalid;
}

// Returns translation keys, not finished texts. Whether secondary is set decides in footer()
// between one button and two, and onPrimary() and onSecondary() must give each label its matching
// action.
InvitationDialog::Buttons InvitationDialog::buttons() const {
  switch (request_.kind) {
    case Kind::invite:
      return {std::nullopt, QStringLiteral("invitationLoginToJoin")};
    case Kind::eligible:
      return {std::nullopt, QStringLiteral("invitationJoin")};
    case Kind::alreadyMember:
      return {QStringLiteral("invitationClose"), QStringLiteral("invitationEnterSpace")};
    case Kind::unboundEmail:
      return {QStringLiteral("invitationSwitchLogin"), QStringLiteral("invitationBindEmail")};
    case Kind::wrongAccount:
      return {std::nullopt, QStringLiteral("invitationLogout")};
    case Kind::invalid:
      return {std::nullopt, QStringLiteral("know")};
  }
  // Reached only if kind holds a value outside the listed ones; the card then still gets a button.
  return {std::nullopt, QStringLiteral("know")};
}

// Every kind but eligible closes the card at once with its action. Eligible keeps the card open
// until the join has answered.
void InvitationDialog::onPrimary() {
  switch (request_.kind) {
    case Kind::invite:
      closeWith(Action::login);
      return;
    case Kind::eligible: {
      // No busy check is needed before this call, because join() itself ignores a second press.
      auto joining = join();
      return;
    }
    case Kind::alreadyMember:
      closeWith(Action::enterSpace);
      return;
    case Kind::unboundEmail:
      closeWith(Action::bindEmail);
      return;
    case Kind::wrongAccount:
      closeWith(Action::logout);
      return;
    case Kind::invalid:
      closeWith(Action::dismissed);
      return;
  }
}

// Two kinds have a secondary button. For unboundEmail it switches the login, which the flow
// carries out as a logout; for alreadyMember it simply closes.
void InvitationDialog::onSecondary() {
  if (isJoining_) return;
  closeWith(request_.kind == Kind::unboundEmail ? Action::logout : Action::dismissed);
}

kit::Task<void> InvitationDialog::join() {
  // Refuses a second join while one runs, a join after the card has closed, and a request that
  // brought no join operation.
  if (isJoining_ || isClosed_ || !request_.join) co_return;
  // Taken before the wait and kept in the coroutine frame, so it can be asked about the card even
  // after the card has been destroyed.
  std::weak_ptr<bool> alive = alive_;
  setJoining(true);
  std::optional<InvitationDialogResult> result;
  try {
    auto joining = request_.join();
    result = co_await joining;
  } catch (...) {
    // The busy state is undone before the exception goes on, otherwise the card would stay locked
    // with its button loading.
    if (!alive.expired()) setJoining(false);
    throw;
  }
  // The card may have been destroyed during the wait. From here on members are used, so this check
  // has to come first.
  if (alive.expired()) co_return;
  // Unlocks the card before looking at the result, because with no result it stays open and must
  // be usable again.
  setJoining(false);
  // None: the flow has shown the failure; the card stays for another try.
  if (result) close(*result);
}

// The one place that changes isJoining_. It keeps the flag, the close control, the dialog host and
// the footer in step, so setting the flag elsewhere would leave them disagreeing.
void InvitationDialog::setJoining(bool joining) {
  isJoining_ = joining;
  if (close_ != nullptr) close_->setEnabled(!joining);
  // Escape leaves the card alone while the manager is being asked.
  for (QWidget* widget = parentWidget(); widget != nullptr; widget = widget->parentWidget()) {
    if (auto* host = dynamic_cast<appui::MModalDialog*>(widget)) {
      // Only the nearest enclosing dialog is changed; dialogs further out keep their own setting.
      // If there is none, as when the card is used on its own, the loop ends without effect.
      host->setCanPop(!joining);
      break;
    }
  }
  // Button status is read when the buttons are built, so they are made anew to show loading or
  // normal. Get buttons from primaryButton() again after this call instead of keeping an earlier
  // pointer.
  rebuildFooter();
}

// A running join wins over the request to close, so that its answer is not lost.
void InvitationDialog::onCloseRequested() {
  if (!isJoining_) closeWith(Action::superseded);
}

void InvitationDialog::close(const InvitationDialogResult& result) {
  if (isClosed_) return;
  // Set before the dialog is asked to close, so that a further close triggered on the way is
  // ignored and the first result stands.
  isClosed_ = true;
  appui::closeEnclosingDialog(this, QVariant::fromValue(result));
}

// The space id and name stay unset here; only a join result passed straight to close() carries
// them.
void InvitationDialog::closeWith(InvitationDialogAction action) { close(InvitationDialogResult{action, {}, {}}); }

// ---- layout ----

QWidget* InvitationDialog::centeredBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QString title;
  switch (request_.kind) {
    case Kind::invite:
    case Kind::eligible:
      title = QStringLiteral("invitationJoinTitle");
      break;
    case Kind::unboundEmail:
      title = QStringLiteral("invitationUnboundTitle");
      break;
    // Stands for wrongAccount: the constructor builds this body only for kinds that are not
    // notices, and the other three are listed above.
    default:
      title = QStringLiteral("invitationWrongAccountTitle");
      break;
  }
  column->addWidget(centeredTitle(title));
  column->addWidget(centeredContent());
  return body;
}

QWidget* InvitationDialog::centeredTitle(const QString& key) {
  QLabel* title = textLabel(textOf(key), TolmTheme::fontSize.sectionTitle(), TolmTheme::colorFg.defaultValue(),
                            Qt::AlignHCenter, QFont::DemiBold);
  title->setObjectName(QStringLiteral("invitation.dialog.title"));
  // Room for the close control on both sides keeps the title centred.
  title->setContentsMargins(24, 0, 24, 0);
  return title;
}

// Order from top to bottom is message, info box, hint. Each part adds its own spacing in front, so
// a missing part leaves no gap.
QWidget* InvitationDialog::centeredContent() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const int m = static_cast<int>(TolmTheme::spacing.m());
  const int s = static_cast<int>(TolmTheme::spacing.s());
  const QString target = textOf(QStringLiteral("invitationInviteeEmail"));
  std::vector<std::pair<QString, QString>> rows;
  switch (request_.kind) {
    case Kind::invite:
      rows = {{textOf(QStringLiteral("invitationSpaceNameLabel")), request_.spaceName},
              {target, request_.inviteeEmail},
              {textOf(QStringLiteral("invitationExpiresAt")), request_.expiresText}};
      break;
    case Kind::eligible:
      rows = {{textOf(QStringLiteral("invitationSpaceNameLabel")), request_.spaceName}};
      break;
    case Kind::unboundEmail:
      column->addSpacing(m);
      column->addWidget(message(QStringLiteral("invitationUnboundMessage")));
      rows = {{target, request_.inviteeEmail}};
      break;
    case Kind::wrongAccount:
      column->addSpacing(m);
      column->addWidget(message(QStringLiteral("invitationWrongAccountMessage")));
      rows = {{target, request_.inviteeEmail},
              {textOf(QStringLiteral("invitationCurrentAccount")), request_.currentAccount}};
      break;
    default:
      break;
  }
  // Null when every row was blank; then neither the box nor its spacing is added.
  if (QWidget* box = infoBoxFor(std::move(rows))) {
    column->addSpacing(m);
    column->addWidget(box);
  }
  if (request_.kind == Kind::wrongAccount) {
    column->addSpacing(s);
    column->addWidget(hint(QStringLiteral("invitationLogoutHint")));
  }
  return content;
}

QWidget* InvitationDialog::message(const QString& key) {
  QLabel* label = textLabel(textOf(key), TolmTheme::fontSize.bodyText(), TolmTheme::colorFg.defaultValue(), Qt::AlignLeft);
  appui::setSemanticsIdentifier(label, QStringLiteral("invitation.dialog.message"));
  return label;
}

QWidget* InvitationDialog::hint(const QString& key) {
  QLabel* label = textLabel(textOf(key), TolmTheme::fontSize.caption(), TolmTheme::colorFg.auxiliary(), Qt::AlignLeft);
  label->setObjectName(QStringLiteral("invitation.dialog.hint"));
  return label;
}

// Drops rows whose value is blank and keeps the others in rows_, in order. An invite without an
// expiry text, for example, shows two rows instead of three.
QWidget* InvitationDialog::infoBoxFor(std::vector<std::pair<QString, QString>> rows) {
  rows_.clear();
  for (auto& row : rows) {
    if (!row.second.trimmed().isEmpty()) rows_.push_back(std::move(row));
  }
  // Returns before infoBox_ is set, so infoBox() stays null when there is nothing to show.
  if (rows_.empty()) return nullptr;
  auto* box = new InfoPanel;
  box->setObjectName(QStringLiteral("invitation.dialog.info"));
  auto* column = new QVBoxLayout(box);
  // The inset follows the theme: a medium spacing of 16 would give 12 at the sides and 10 above
  // and below.
  const int pad = static_cast<int>(TolmTheme::spacing.m()) - 4;
  column->setContentsMargins(pad, pad - 2, pad, pad - 2);
  column->setSpacing(static_cast<int>(TolmTheme::spacing.s()));
  for (const auto& [label, value] : rows_) column->addWidget(infoRow(label, value));
  infoBox_ = box;
  return box;
}

// The label keeps its natural width and the value gets what remains, cut short if needed, with the
// full value in the tooltip.
QWidget* InvitationDialog::infoRow(const QString& label, const QString& value) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(static_cast<int>(TolmTheme::spacing.s()));
  QLabel* name = textLabel(label, TolmTheme::fontSize.caption(), TolmTheme::colorFg.auxiliary(), Qt::AlignLeft);
  name->setWordWrap(false);
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  line->addWidget(name, 0, Qt::AlignVCenter);
  auto* shown = new common::ElidedPlainLabel(value);
  shown->setFont(sized(shown->font(), TolmTheme::fontSize.caption()));
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, TolmTheme::colorFg.defaultValue());
  shown->setPalette(palette);
  shown->setToolTip(value);
  // Ignoring the size hint keeps a long e-mail address or space name from widening the card.
  shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(shown, 1, Qt::AlignVCenter);
  return row;
}

void InvitationDialog::rebuildFooter() { footer_->setPart(footer()); }

// Called for each rebuild, so it must return fresh widgets and read the current isJoining_.
QWidget* InvitationDialog::footer() {
  const Buttons set = buttons();
  if (set.secondary) return pair(*set.secondary, set.primary);
  if (request_.kind == Kind::eligible) return single(set.primary);
  return withOpenInApp(set.primary);
}

QWidget* InvitationDialog::single(const QString& key) {
  std::vector<appui::DialogButton> data = {
      {kPrimaryId, textOf(key), isJoining_ ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal}};
  auto onTap = [this](int) { onPrimary(); };
  // Non-notice kinds get a button that fills the row; of the one-button kinds only invalid goes on
  // below.
  if (!isNotice()) return appui::dialogButtonSet("primary-fill", data, onTap);
  // A notice's one button sits at the end of the row.
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  QWidget* set = appui::dialogButtonSet("primary-end", data, onTap);
  // Caps the button set at 272 px, while the expanding policy below lets it use its share of the
  // row up to that.
  set->setMaximumWidth(kFooterWidth);
  set->setSizePolicy(QSizePolicy::Expanding, set->sizePolicy().verticalPolicy());
  row->addWidget(set, 1);
  return holder;
}

// Used for alreadyMember, aligned to the end, and for unboundEmail, filling the row.
QWidget* InvitationDialog::pair(const QString& secondary, const QString& primary) {
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant(isNotice() ? "pair-end" : "pair-fill");
  props.theme = &tolm::tolmTheme();
  // Two labels share 272 px: a long one (English "Bind Invited Email") takes a second line.
  const auto item = [](const QString& id, const QString& text, tolm::MButtonStatus status) {
    tolm::MButtonSetDataItem data;
    data.semanticIdentifier = id.toStdString();
    data.text = text.toStdString();
    data.status = status;
    data.maxLines = 2;
    return data;
  };
  // The order matters: onItemTap tells the buttons apart by index, secondary at 0 and primary at
  // 1.
  props.data = {item(kSecondaryId, textOf(secondary), isJoining_ ? tolm::MButtonStatus::disabled : tolm::MButtonStatus::normal),
                item(kPrimaryId, textOf(primary), isJoining_ ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal)};
  props.onItemTap = [this](int index) {
    if (index == 1) {
      onPrimary();
    } else {
      onSecondary();
    }
  };
  return new tolm::MButtonSet(std::move(props));
}

QWidget* InvitationDialog::withOpenInApp(const QString& key) { return single(key); }

// Searches the slot's current content, so it finds the button of the latest rebuild.
QWidget* InvitationDialog::primaryButton() const {
  for (QWidget* widget : footer_->findChildren<QWidget*>()) {
    if (widget->objectName() == kPrimaryId) return widget;
  }
  return nullptr;
}

QWidget* InvitationDialog::secondaryButton() const {
  for (QWidget* widget : footer_->findChildren<QWidget*>()) {
    if (widget->objectName() == kSecondaryId) return widget;
  }
  return nullptr;
}

// ---- keyboard and placement ----

void InvitationDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepted even while joining, so that the key does not travel on to a parent widget that
    // might close the dialog.
    event->accept();
    if (!isJoining_) closeWith(Action::dismissed);
    return;
  }
  QWidget::keyPressEvent(event);
}

void InvitationDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCloseControl();
}

void InvitationDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeCloseControl();
}

void InvitationDialog::placeCloseControl() {
  // Covers notices, which have no close control, and events that arrive before the constructor has
  // made both widgets.
  if (close_ == nullptr || card_ == nullptr) return;
  const QRect card = card_->geometry();
  // QRect::right() is the last pixel inside, one less than left plus width. For a card at 0,0 and
  // 320 wide, x is 319 - 12 - 26 = 281 and y is 12.
  close_->move(card.right() - 12 - close_->width(), card.top() + 12);
  close_->raise();
}

}  // namespace app
