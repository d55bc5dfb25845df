/*
 * Draws the network spaces as a scrolling column of category cards and turns taps into controller
 * requests. buildContent subscribes once to the controller's space lists and expanded category; a
 * change in one of them runs rebuildCards, which discards the old widget tree and builds a new one
 * from the controller's current state. The page's scroll position is the one thing carried over
 * from the old tree. Two outside events arrive as well: the application becoming active, which
 * refreshes the spaces while this page is on top, and a posted address, which goes to the URL
 * launcher.
 */
#include "app/shared/modules/network_space/common_network_space_widget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/kit/navigator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/common/widgets/elided_plain_label.h"
#include "app/shared/common/widgets/login_header/url_launcher.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/modules/network_space/exception_type_name.h"

namespace app {
namespace {

namespace tokens = tolm::semantic_tokens;
namespace theme = tolm::tolm_semantic_theme;
using Space = CommonNetworkSpaceController::Space;

// The token's path is looked up in the theme; its packed fallback colour goes along for a path the
// theme does not resolve.
QColor tokenColor(const tolm::SemanticColorToken& token) { return theme::color(token.path, QColor::fromRgba(token.fallback)); }

QFont pixelFont(const QFont& base, int size, QFont::Weight weight = QFont::Normal) {
  QFont font = base;
  font.setPixelSize(size);
  font.setWeight(weight);
  return font;
}

// QColor::name() gives "#rrggbb" without alpha, so a translucent token is drawn opaque. The call
// replaces the widget's whole style sheet.
void colorText(QWidget* label, const QColor& color) {
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

struct CategoryLook {
  const char* icon;
  const char* titleKey;
};

// There is no default label, so a compiler can warn when a category is added without a look;
// otherPersonal leaves the switch and takes the last return.
CategoryLook lookOf(NetworkSpaceCategory category) {
  switch (category) {
    case NetworkSpaceCategory::system: return {"space_system.png", "networkSpaceSystem"};
    case NetworkSpaceCategory::mine: return {"space_my.png", "networkSpaceMine"};
    case NetworkSpaceCategory::enterprise: return {"space_enterprise.png", "networkSpaceEnterprise"};
    case NetworkSpaceCategory::otherPersonal: break;
  }
  return {"space_other.png", "networkSpaceOtherPersonal"};
}

// A white card with rounded corners.
class CardFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColor(tokens::kBgDefault));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// Renders an icon into a label of fixed size, optionally tinted and turned clockwise in steps of
// 90 degrees. With quarterTurns 3 the turn is 270 degrees, which makes a downward arrow point
// right.
QLabel* pictureLabel(const QString& file, QSize size, QWidget* parent, int quarterTurns = 0,
                     std::optional<QColor> tint = std::nullopt) {
  QPixmap pixmap = common_assets::render(common_assets::iconPath(file), size, tint);
  if (quarterTurns != 0) {
    // The ratio is read before the turn and set again after it, so a high-density pixmap keeps its
    // logical size and still fits the label.
    const qreal ratio = pixmap.devicePixelRatio();
    pixmap = pixmap.transformed(QTransform().rotate(90.0 * quarterTurns), Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
  }
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap);
  label->setFixedSize(size);
  // Clicks fall through to the tap area underneath; without this the icon would be a dead spot in
  // the row.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// A system name of blanks only counts as missing and gives systemText. In the other categories an
// empty name stays empty, and a name that is present is returned untrimmed.
QString resolveNetworkSpaceItemTitle(NetworkSpaceCategory category, const QString& spaceName, const QString& systemText) {
  if (category == NetworkSpaceCategory::system && spaceName.trimmed().isEmpty()) return systemText;
  return spaceName;
}

CommonNetworkSpaceWidget::CommonNetworkSpaceWidget(QWidget* parent) : BaseView(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, pageColor());
  setPalette(palette);
  // The Window colour set above is painted only with auto-fill on.
  setAutoFillBackground(true);
}

QColor CommonNetworkSpaceWidget::pageColor() { return tokenColor(tokens::kBgSecondary); }

// The application-state connection and the subscriptions call back into this object, so they are
// dropped first. If buildContent never wired anything, lifecycle_ is an empty connection and
// disconnecting it does nothing.
CommonNetworkSpaceWidget::~CommonNetworkSpaceWidget() {
  QObject::disconnect(lifecycle_);
  workers_.clear();
}

std::shared_ptr<CommonNetworkSpaceController> CommonNetworkSpaceWidget::createController() {
  return std::make_shared<CommonNetworkSpaceController>();
}

// " a/b c " becomes "a-b-c". Different ids can share a segment, as "a/b" and "a b" do, so the
// result is a label and not a key. "unknown" stands for a blank id only: "//" gives "--".
QString CommonNetworkSpaceWidget::semanticSegment(const QString& spaceId) {
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_-]"));
  QString segment = spaceId.trimmed();
  segment.replace(other, QStringLiteral("-"));
  return segment.isEmpty() ? QStringLiteral("unknown") : segment;
}

QString CommonNetworkSpaceWidget::categorySegment(NetworkSpaceCategory category) {
  switch (category) {
    case NetworkSpaceCategory::system: return QStringLiteral("system");
    case NetworkSpaceCategory::mine: return QStringLiteral("mine");
    case NetworkSpaceCategory::enterprise: return QStringLiteral("enterprise");
    case NetworkSpaceCategory::otherPersonal: break;
  }
  return QStringLiteral("other-personal");
}

// Null before the first build and for a category without a card. A rebuild replaces the headers,
// so callers should ask again rather than keep the pointer.
common::TapArea* CommonNetworkSpaceWidget::categoryHeader(NetworkSpaceCategory category) const {
  const auto it = headers_.find(category);
  return it == headers_.end() ? nullptr : it->second.data();
}

void CommonNetworkSpaceWidget::buildContent() {
  CommonNetworkSpaceController* c = controller();
  if (!c) return;
  // wired_ keeps a repeated buildContent from subscribing twice, which would run several rebuilds
  // for one change. The cards themselves are rebuilt on each call.
  if (!wired_) {
    wired_ = true;
    // The new value is ignored because rebuildCards reads everything from the controller. The
    // generic parameter lets one lambda serve both the lists and the expanded category.
    auto redraw = [this](const auto&) { rebuildCards(); };
    workers_.push_back(c->systemSpaces.listen(redraw));
    workers_.push_back(c->mySpaces.listen(redraw));
    workers_.push_back(c->enterpriseSpaces.listen(redraw));
    workers_.push_back(c->otherPersonalSpaces.listen(redraw));
    workers_.push_back(c->expandedCategory.listen(redraw));
    lifecycle_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    addUiActionListener(appbase::UiActionType::commonOpenExternalUrl,
                        [this](const QVariant& data1, const QVariant&, const QVariant&) { handleOpenExternalUrl(data1); });
  }
  rebuildCards();
}

// Replaces the whole card tree instead of patching it, so counts, arrows and rows come from the
// same controller state.
void CommonNetworkSpaceWidget::rebuildCards() {
  CommonNetworkSpaceController* c = controller();
  if (!c) return;
  // Keep the list where the user left it.
  int scrolled = 0;
  if (cards_) {
    if (auto* old = qobject_cast<QScrollArea*>(cards_.data())) scrolled = old->verticalScrollBar()->value();
    cards_->hide();
    // A rebuild can start from a tap on a header inside the old tree, through toggleCategory and
    // expandedCategory. Deleting at once could destroy the widget whose handler is still running,
    // so deletion waits for the event loop; hiding it first takes it out of the layout's space
    // meanwhile.
    cards_->deleteLater();
  }
  // The old headers live until the deferred deletion runs, so their QPointers are not null yet and
  // have to be dropped by hand.
  headers_.clear();
  rowArea_ = nullptr;

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  appui::setSemanticsIdentifier(content, QStringLiteral("network-space.module"));
  content->setAutoFillBackground(false);
  // Neither the viewport nor the content fills its background, so the page colour shows between
  // the cards.
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(content);
  // The host's page body keeps the cards off the sides.
  list->setContentsMargins(0, 16, 0, 16);
  list->setSpacing(16);
  for (NetworkSpaceCategory category : {NetworkSpaceCategory::system, NetworkSpaceCategory::mine,
                                        NetworkSpaceCategory::enterprise, NetworkSpaceCategory::otherPersonal}) {
    // The other three categories keep their card even with no spaces.
    if (category == NetworkSpaceCategory::system && c->systemSpaces.empty()) continue;
    list->addWidget(buildCategoryCard(category));
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  list->addStretch(1);
  // The scroll area takes ownership of content here, after its layout is in place as QScrollArea
  // requires.
  scroll->setWidget(content);
  column_->addWidget(scroll);
  cards_ = scroll;
  scroll->show();
  // The scroll bar clamps the value to its current range, so a list that became shorter ends at
  // its bottom.
  scroll->verticalScrollBar()->setValue(scrolled);
}

// Builds one card: a header, and below it the rows or the create entry when the category is
// expanded. The system card never unfolds; its header opens the system space directly.
QWidget* CommonNetworkSpaceWidget::buildCategoryCard(NetworkSpaceCategory category) {
  CommonNetworkSpaceController* c = controller();
  const QString segment = categorySegment(category);
  const bool isSystem = category == NetworkSpaceCategory::system;
  const auto& spaces = c->listOf(category).value();
  // The system header can be tapped as soon as there is a space to open; for the others the
  // controller decides. This one flag drives the cursor, keyboard focus, title colour and arrow
  // together.
  const bool enabled = isSystem ? !spaces.empty() : c->canToggleCategory(category);
  const bool expanded = c->expandedCategory.value() == category;

  auto* card = new CardFrame;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new common::TapArea(card);
  header->setCornerRadius(8);
  header->setFixedHeight(kRowHeight);
  header->setEnabled(enabled);
  header->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  header->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  appui::setSemanticsIdentifier(header, QStringLiteral("network-space.category.") + segment);
  header->setProperty("enabledCard", enabled);
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(16, 0, 16, 0);
  line->setSpacing(10);
  const CategoryLook look = lookOf(category);
  line->addWidget(pictureLabel(QString::fromLatin1(look.icon), QSize(24, 24), header));
  auto* title = new common::ElidedPlainLabel(i18n::tr(QString::fromLatin1(look.titleKey)), header);
  title->setFont(pixelFont(font(), 15, QFont::Medium));
  colorText(title, enabled ? tokenColor(tokens::kFgDefault) : tokenColor(tokens::kFgDisabled));
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(title, 1);
  if (!isSystem) {
    auto* count = new QLabel(QString::number(spaces.size()), header);
    count->setTextFormat(Qt::PlainText);
    count->setFont(pixelFont(font(), 14));
    colorText(count, tokenColor(tokens::kFgAuxiliary));
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    appui::setSemanticsIdentifier(count, QStringLiteral("network-space.category.") + segment + QStringLiteral(".count"));
    line->addWidget(count);
  }
  if (enabled) {
    // The system arrow is turned to point sideways, since its tap opens something; the others show
    // up when expanded and down when folded. A disabled header has no arrow.
    QLabel* arrow = isSystem ? pictureLabel(QStringLiteral("arrow_down.png"), QSize(16, 16), header, 3)
                             : pictureLabel(expanded ? QStringLiteral("arrow_up.png") : QStringLiteral("arrow_down.png"),
                                            QSize(16, 16), header);
    appui::setSemanticsIdentifier(arrow, QStringLiteral("network-space.category.") + segment + QStringLiteral(".arrow"));
    line->addWidget(arrow);
  }
  // The controller is fetched at the time of the tap and checked, so the handler does not rely on
  // the pointer used while building.
  header->onTap = [this, category, isSystem] {
    CommonNetworkSpaceController* live = controller();
    if (!live) return;
    if (isSystem) {
      // Nothing waits for this task here; the address to open comes back separately as the
      // commonOpenExternalUrl action.
      auto opening = live->requestOpenSystemSpace();
    } else {
      live->toggleCategory(category);
    }
  };
  column->addWidget(header);
  headers_[category] = header;

  // An expanded category with no spaces and no right to create one shows just its header. This
  // check also guarantees that the create entry below is reached only when canCreateSpace allowed
  // it.
  if (!isSystem && expanded && (!spaces.empty() || c->canCreateSpace(category))) {
    auto* divider = new QFrame(card);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(tokenColor(tokens::kBgFillSubtle).name()));
    column->addWidget(divider);
    column->addWidget(spaces.empty() ? buildCreateItem() : buildExpandedContent(category, spaces));
  }
  return card;
}

// Puts the rows in a scroll area of their own inside the page's scroll area, so a long category
// does not push the other cards far down.
QWidget* CommonNetworkSpaceWidget::buildExpandedContent(NetworkSpaceCategory category, const std::vector<Space>& list) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Three spaces need 3 * 56 = 168 pixels and get them. Six would need 336 and are cut to 308,
  // five and a half rows, so the half-visible row hints at more below.
  area->setFixedHeight(std::min(static_cast<int>(list.size()) * kRowHeight, kMaxRowArea));
  QPalette white = area->palette();
  white.setColor(QPalette::Window, tokenColor(tokens::kBgDefault));
  area->setPalette(white);
  // The viewport and the rows widget each paint their own background, so both need the card
  // colour.
  area->viewport()->setPalette(white);
  area->viewport()->setAutoFillBackground(true);
  auto* rows = new QWidget;
  rows->setPalette(white);
  rows->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const Space& space : list) column->addWidget(buildSpaceItem(category, space));
  area->setWidget(rows);
  // Remembered for rowArea(); rebuildCards resets it, so it stays null while no rows are shown.
  rowArea_ = area;
  return area;
}

// Stands in for the rows of an expanded category that is empty but may get a space. The height is
// a minimum and not fixed, so the entry can grow with its text.
QWidget* CommonNetworkSpaceWidget::buildCreateItem() {
  auto* entry = new common::TapArea;
  appui::setSemanticsIdentifier(entry, QStringLiteral("network-space.create.entry"));
  entry->setMinimumHeight(88);
  auto* column = new QVBoxLayout(entry);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(6);
  column->addWidget(pictureLabel(QStringLiteral("icon_add_img.png"), QSize(24, 24), entry, 0, tokenColor(tokens::kFgBrand)),
                    0, Qt::AlignHCenter);
  auto* text = new QLabel(i18n::tr(QStringLiteral("networkSpaceCreate")), entry);
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  text->setFont(pixelFont(font(), 14));
  colorText(text, tokenColor(tokens::kFgBrand));
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(text);
  entry->onTap = [this] {
    if (CommonNetworkSpaceController* live = controller()) auto creating = live->requestCreateSpace();
  };
  return entry;
}

// Builds one row of fixed height: 56 pixels less the two 8-pixel margins leaves 40 for the title,
// a 2-pixel gap and the statistics.
QWidget* CommonNetworkSpaceWidget::buildSpaceItem(NetworkSpaceCategory category, const Space& space) {
  auto* row = new common::TapArea;
  row->setFixedHeight(kRowHeight);
  appui::setSemanticsIdentifier(row, QStringLiteral("network-space.item.") +
                                         semanticSegment(QString::fromStdString(space.spaceid())));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 8, 16, 8);
  line->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString title = resolveNetworkSpaceItemTitle(category, QString::fromStdString(space.spacename()),
                                                     i18n::tr(QStringLiteral("networkSpaceSystem")));
  auto* name = new common::ElidedPlainLabel(title, row);
  name->setObjectName(QStringLiteral("network-space.item.name"));
  // The label may shorten a long title on screen; the accessible name keeps it whole.
  name->setAccessibleName(title);
  name->setFont(pixelFont(font(), 14, QFont::Medium));
  colorText(name, tokenColor(tokens::kFgDefault));
  name->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(name);
  // For 3 networks and 12 members this gives the networks label with ": 3", three spaces, then the
  // members label with ": 12".
  auto* stats = new common::ElidedPlainLabel(i18n::tr(QStringLiteral("networkSpaceNetworks")) + QStringLiteral(": ") +
                                                 QString::number(space.numnetworks()) + QStringLiteral("   ") +
                                                 i18n::tr(QStringLiteral("networkSpaceMembers")) + QStringLiteral(": ") +
                                                 QString::number(space.numusers()),
                                             row);
  stats->setObjectName(QStringLiteral("network-space.item.stats"));
  stats->setFont(pixelFont(font(), 12));
  colorText(stats, tokenColor(tokens::kFgDisabled));
  stats->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(stats);
  line->addLayout(texts, 1);
  line->addWidget(pictureLabel(QStringLiteral("manager_arrow_right.png"), QSize(14, 14), row));
  // The space is captured by copy, because the list it came from may be replaced while the row
  // still exists.
  row->onTap = [this, space] {
    if (CommonNetworkSpaceController* live = controller()) auto opening = live->requestOpenSpace(space);
  };
  return row;
}

// Without a navigator or a current page the widget counts as current, so a screen hosted on its
// own still refreshes. The page may be this widget itself or one of its ancestors.
bool CommonNetworkSpaceWidget::isCurrentRoute() const {
  kit::Navigator* navigator = appui::navigatorOf(this);
  if (!navigator) return true;
  QWidget* page = navigator->currentPage();
  if (!page) return true;
  return page == this || page->isAncestorOf(this);
}

// Refreshes the spaces when the application becomes active again, but not while another page
// covers this one. The task is not awaited; new lists arrive through the subscriptions.
void CommonNetworkSpaceWidget::didChangeAppLifecycleState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive || !isCurrentRoute()) return;
  if (CommonNetworkSpaceController* live = controller()) auto refreshing = live->refreshSpaces();
}

// A payload that is not a QString is read as empty text, and an empty or invalid address returns
// before anything is launched, logged or shown.
void CommonNetworkSpaceWidget::handleOpenExternalUrl(const QVariant& data1) {
  const QString text = data1.typeId() == QMetaType::QString ? data1.toString() : QString();
  // The text is already percent-encoded, so it is parsed as such and its escapes are not encoded a
  // second time.
  const QUrl address = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
  if (!address.isValid() || address.isEmpty()) return;
  bool opened = false;
  // Logged when the launcher returns false; an exception replaces it with its type name. Both
  // cases then share the failure path below.
  QString failure = QStringLiteral("LaunchRefused");
  try {
    opened = urlLauncher().open(address);
  } catch (const std::exception& error) {
    failure = exceptionTypeName(error);
  }
  if (opened) return;
  // Never the address: it carries the ticket.
  logUtil().error(QStringLiteral("Open network space URL failed type=") + failure, QStringLiteral("NetworkSpace"));
  // Done on failure only; after a successful launch the guard is left as it is.
  if (CommonNetworkSpaceController* live = controller()) live->releaseReopenGuard();
  toast(i18n::tr(QStringLiteral("networkSpaceOpenFailed")), true, std::nullopt);
}

}  // namespace app
