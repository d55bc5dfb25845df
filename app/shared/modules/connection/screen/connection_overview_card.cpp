/*
 * Builds the status card: a header that folds the details, a row with running time and latency,
 * two traffic boxes, and a list of address rows shown only while the card is expanded. Values
 * arrive through subscriptions to the VPN, traffic and network sources, and each callback
 * refreshes just the part that depends on it. Folding is kept in three flags on the card; clicks
 * change the flags and then rebuild the whole address list from them. The network and traffic
 * sources may be null, and placeholders are shown then.
 */
#include "app/shared/modules/connection/screen/connection_overview_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/display/display_names.h"
#include "app/shared/modules/connection/screen/connection_screen_texts.h"
#include "app/shared/modules/connection/screen/screen_paint.h"
#include "app/shared/modules/connection/screen/stopwatch_widget.h"
#include "app/shared/modules/connection/traffic/traffic_stats_manager.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"

namespace connection {
namespace {

using tolm::TolmTheme;
using Traffic = orbelan::connection::TrafficStatsManager;

QString tx(const char* key) { return appui::translate(QString::fromLatin1(key)); }

// Keeps no copy of the text or the fold state but reads both from the card on each paint. The card
// therefore has to call sync() after either changes, or the screen and the accessible state go
// stale.
class OverviewHeader final : public SelectorRow {
 public:
  explicit OverviewHeader(ConnectionOverviewCard* card) : SelectorRow(card), card_(card) {
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
    installRing(TolmTheme::radius.small());
    // headerText() reads the card's sources, which its initializer list has filled before this
    // header is made.
    screen::setSemantics(this, QStringLiteral("connection.status.header"), {.button = true, .expanded = false},
                         card_->headerText());
  }
  void activate() override { card_->toggleOverview(); }
  void sync() {
    screen::setSemantics(this, QStringLiteral("connection.status.header"),
                         {.button = true, .expanded = card_->isOverviewExpanded()}, card_->headerText());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont f = screen::font(TolmTheme::fontSize.sectionTitle(), 500);
    p.setFont(f);
    p.setPen(TolmTheme::colorBg.brand());
    // 28 is the 20 px arrow and a gap of 8: in a 300 wide header the text gets 272 and the arrow
    // starts at 280.
    p.drawText(QRect(0, 0, width() - 28, height()), Qt::AlignLeft | Qt::AlignVCenter,
               screen::elided(card_->headerText(), f, width() - 28));
    p.drawPixmap(QPointF(width() - 20, (height() - 20) / 2.0),
                 screen::icon(card_->isOverviewExpanded() ? QStringLiteral("arrow_up.png")
                                                          : QStringLiteral("arrow_down.png"),
                              20));
  }

 private:
  ConnectionOverviewCard* card_;
};

// Icon, 4 of space and a text in body size, weight 500.
class IconText final : public screen::SemanticWidget {
 public:
  IconText(QString iconName, QWidget* parent) : SemanticWidget(parent), icon_(std::move(iconName)) { setFixedHeight(21); }
  void setText(const QString& text) {
    // An unchanged text returns early, so repeated latency notices cost no relayout or repaint.
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    // The size hint depends on the text, so the surrounding layout has to ask for it again.
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    // Must agree with paintEvent(), which starts the text at 14 + 4 = 18. A text 40 wide asks for
    // 59, the last pixel being spare room against clipping.
    return {14 + 4 + QFontMetrics(screen::font(TolmTheme::fontSize.bodyText(), 500)).horizontalAdvance(text_) + 1, 21};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(QPointF(0, (height() - 14) / 2.0), screen::icon(icon_, 14));
    p.setFont(screen::font(TolmTheme::fontSize.bodyText(), 500));
    p.setPen(TolmTheme::colorFg.defaultValue());
    p.drawText(QRect(18, 0, width() - 18, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString icon_;
  QString text_;
};

// One direction's speed (value large, unit small, on one baseline) and total.
class TrafficSubCard final : public QWidget {
 public:
  // With a null traffic source there are no subscriptions and the texts stay at their zero
  // placeholders. Otherwise the pointer is read again on each paint, so the source has to outlive
  // this widget.
  TrafficSubCard(bool upload, Traffic* traffic, QWidget* parent) : QWidget(parent), upload_(upload), traffic_(traffic) {
    setFixedHeight(72);
    // This child draws nothing: it carries the accessible name of the total and marks the area
    // where paintEvent() of the parent writes it.
    total_ = new screen::SemanticWidget(this);
    total_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (traffic_ != nullptr) {
      auto& speed = upload_ ? traffic_->uploadSpeed : traffic_->downloadSpeed;
      auto& total = upload_ ? traffic_->uploadTotal : traffic_->downloadTotal;
      auto& unit = upload_ ? traffic_->uploadUnit : traffic_->downloadUnit;
      // The speed is only painted, so a repaint is enough; total and unit are also part of the
      // accessible name and go through syncTotal().
      watches_.push_back(speed.listen([this](const std::string&) { update(); }));
      watches_.push_back(total.listen([this](const std::string&) { syncTotal(); }));
      watches_.push_back(unit.listen([this](const std::string&) { syncTotal(); }));
    }
    syncTotal();
  }
  QString speedText() const {
    if (traffic_ == nullptr) return QStringLiteral("0 KB/s");
    return QString::fromStdString(upload_ ? traffic_->uploadSpeed.value() : traffic_->downloadSpeed.value());
  }
  QString totalText() const {
    if (traffic_ == nullptr) return QStringLiteral("0.00 KB");
    return QString::fromStdString(upload_ ? traffic_->uploadTotal.value() : traffic_->downloadTotal.value()) +
           QLatin1Char(' ') +
           QString::fromStdString(upload_ ? traffic_->uploadUnit.value() : traffic_->downloadUnit.value());
  }

 protected:
  static constexpr int kPad = 10;
  void resizeEvent(QResizeEvent*) override { total_->setGeometry(kPad, 44, width() - 2 * kPad, 17); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(0.25, 0.25, width() - 0.5, height() - 0.5), TolmTheme::radius.medium(),
                       TolmTheme::radius.medium());
    p.setPen(QPen(TolmTheme::colorBorder.assist(), 0.5));
    p.drawPath(box);
    const auto [value, unit] = splitTrafficSpeed(speedText());
    const double specialTitle = tolm::tolm_semantic_theme::dimension("font_size.semantic.type.specialTitle", 24);
    const QFont small = screen::font(TolmTheme::fontSize.caption());
    // A speed without a unit gives 0 here, which drops both the unit and the gap before it, and
    // the value moves to the right edge.
    const int unitWidth = unit.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(unit) + 1;
    const int right = width() - kPad;
    // With width 140 and a unit 26 wide, the right edge is 130, the value ends at 100 and starts
    // no further left than 30, so it has 70 to fit in.
    const int valueRight = right - (unitWidth > 0 ? unitWidth + 4 : 0);
    const int valueLeft = kPad + 16 + 4;
    const int baseline = 36;
    // A narrow card steps the figure down a little before it shortens it.
    QFont big = screen::font(specialTitle, 500);
    // From 24 this tries 24, 22, 20, 18 and 16 and stops at the first size that fits. If none
    // does, 16 stays in place and the eliding below shortens the figure.
    for (double size = specialTitle; size >= 16; size -= 2) {
      big = screen::font(size, 500);
      if (QFontMetrics(big).horizontalAdvance(value) <= valueRight - valueLeft) break;
    }
    p.drawPixmap(QPointF(kPad, baseline - 15), screen::icon(upload_ ? QStringLiteral("upload.png")
                                                                    : QStringLiteral("download.png"),
                                                            16));
    p.setPen(TolmTheme::colorFg.defaultValue());
    p.setFont(big);
    const QString shownValue = screen::elided(value, big, valueRight - valueLeft);
    // Drawing at a point sets the left end of the text, so its width is subtracted to make it end
    // at valueRight. Value and unit use the same y to share the baseline.
    p.drawText(QPointF(valueRight - QFontMetrics(big).horizontalAdvance(shownValue), baseline), shownValue);
    if (unitWidth > 0) {
      p.setFont(small);
      p.setPen(TolmTheme::colorFg.auxiliary());
      p.drawText(QPointF(right - unitWidth + 1, baseline), unit);
    }
    p.setFont(small);
    p.setPen(TolmTheme::colorFg.auxiliary());
    p.drawText(total_->geometry(), Qt::AlignRight | Qt::AlignVCenter,
               screen::elided(totalText(), small, total_->width()));
  }

 private:
  // Refreshes the accessible name together with the painted total, so both come from the same
  // totalText().
  void syncTotal() {
    screen::setSemantics(total_, upload_ ? QStringLiteral("connection.status.upload")
                                         : QStringLiteral("connection.status.download"),
                         {.container = false}, totalText());
    update();
  }

  bool upload_;
  Traffic* traffic_;
  QWidget* total_;
  std::vector<kit::Subscription> watches_;
};

// A scroll view as tall as its content (the card caps it), transparent, with a slim bar.
class ClampingScroll final : public QScrollArea {
 public:
  ClampingScroll() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: #C0C4CC; border-radius: 2px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  }
  // The wrapped text's height depends on its width, so the hint is worked out from the current
  // viewport width, with 50 as the lower limit for a view that is still very narrow.
  QSize sizeHint() const override {
    const QWidget* w = widget();
    if (w == nullptr) return {100, 0};
    const int width = std::max(50, viewport()->width());
    return {100, w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height()};
  }
  // A minimum of 0 lets the layout squeeze the view below its content height, and the scroll bar
  // takes over from there.
  QSize minimumSizeHint() const override { return {100, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    const int hint = sizeHint().height();
    // A new width can wrap the text differently and change the hint. Telling the layout only when
    // the height really changed keeps resize and relayout from setting each other off without end.
    if (hint != lastHint_) {
      lastHint_ = hint;
      updateGeometry();
    }
  }

 private:
  int lastHint_ = -1;
};

// Trims before testing, so a part made of blanks alone is dropped as well.
std::vector<QString> trimmedNonEmpty(const QStringList& parts) {
  std::vector<QString> out;
  for (const auto& part : parts) {
    const QString t = part.trimmed();
    if (!t.isEmpty()) out.push_back(t);
  }
  return out;
}

}  // namespace

std::vector<QString> dnsRowValues(const std::vector<std::string>& dnsServers) {
  QStringList parts;
  for (const auto& s : dnsServers) parts << QString::fromStdString(s);
  return trimmedNonEmpty(parts);
}

// "a, b,,c" gives the three values a, b and c: the blank is trimmed and the empty part is skipped.
std::vector<QString> proxyRowValues(const std::string& routedNetwork) {
  return trimmedNonEmpty(QString::fromStdString(routedNetwork).split(QLatin1Char(',')));
}

// Chinese uses the full-width semicolon, which needs no blank after it.
QString proxySeparator(const QString& languageCode) {
  return languageCode == QLatin1String("zh") ? QStringLiteral("；") : QStringLiteral("; ");
}

// ---- address row ----

ConnectionInfoRow::ConnectionInfoRow(ConnectionInfoRowData data, std::function<void()> onToggle, QWidget* parent)
    : SelectorRow(parent), data_(std::move(data)), onToggle_(std::move(onToggle)) {
  // From here on the list has at least one value, which the front() calls below and in
  // paintEvent() rely on.
  if (data_.values.empty()) data_.values = {QStringLiteral("--")};
  // An empty callback means a plain row: no keyboard focus, no hand cursor, and no button or
  // expanded state for accessibility.
  setFocusPolicy(onToggle_ ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(onToggle_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  installRing(TolmTheme::radius.small());
  screen::setSemantics(this, {}, {.button = static_cast<bool>(onToggle_),
                                  .expanded = onToggle_ ? std::optional<bool>(data_.expanded) : std::nullopt},
                       data_.label + QStringLiteral(": ") + data_.values.front());
  auto* column = new QVBoxLayout(this);
  // The top 38 belong to paintEvent(), 17 for the label and 21 for the first value; child widgets
  // start below them.
  column->setContentsMargins(0, 38, 0, 0);
  column->setSpacing(0);
  if (data_.expanded) {
    // Line height 1.5 of the body text.
    all_ = new QLabel(QStringLiteral("<div style=\"line-height:150%\">") +
                      expandedText().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                      QStringLiteral("</div>"));
    // The line height needs rich text. The values were escaped before their newlines became line
    // breaks, so markup inside a value shows as text while the breaks still work.
    all_->setTextFormat(Qt::RichText);
    all_->setWordWrap(true);
    all_->setFont(screen::font(TolmTheme::fontSize.bodyText()));
    all_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                            .arg(TolmTheme::colorFg.defaultValue().name()));
    all_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = new ClampingScroll;
    scroll->setWidget(all_);
    // QScrollArea::setWidget() turns the background fill on, so it is switched off again after
    // that call.
    all_->setAutoFillBackground(false);
    // 152 for the whole row less the 38 painted above leaves 114 for the list; longer content
    // scrolls.
    scroll->setMaximumHeight(152 - 38);
    column->addWidget(scroll);
    // A maximum and not a fixed height, so that a short list takes only the room it needs.
    setMaximumHeight(152);
  } else {
    setFixedHeight(38);
  }
}

QString ConnectionInfoRow::expandedText() const {
  QStringList parts;
  for (const auto& v : data_.values) parts << v;
  return parts.join(data_.separator);
}

void ConnectionInfoRow::activate() {
  if (onToggle_) onToggle_();
}

void ConnectionInfoRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont caption = screen::font(TolmTheme::fontSize.caption());
  const QFont body = screen::font(TolmTheme::fontSize.bodyText());
  // 24 is the 20 px arrow and a gap of 4; a row without a toggle gives the text its full width.
  const int textWidth = width() - (onToggle_ ? 24 : 0);
  p.setFont(caption);
  p.setPen(TolmTheme::colorFg.auxiliary());
  p.drawText(QRect(0, 0, textWidth, 17), Qt::AlignLeft | Qt::AlignVCenter,
             screen::elided(data_.label + QStringLiteral(": "), caption, textWidth));
  p.setFont(body);
  p.setPen(TolmTheme::colorFg.defaultValue());
  // The first value stays on this line when the row is expanded, and the full list below begins
  // with it again.
  p.drawText(QRect(0, 17, textWidth, 21), Qt::AlignLeft | Qt::AlignVCenter,
             screen::elided(data_.values.front(), body, textWidth));
  if (onToggle_) {
    // 9 centres the 20 px arrow in the 38 px painted part, so it keeps its place when the row
    // grows.
    p.drawPixmap(QPointF(width() - 20, 9),
                 screen::icon(data_.expanded ? QStringLiteral("arrow_up.png") : QStringLiteral("arrow_down.png"), 20));
  }
}

// ---- the card ----

ConnectionOverviewCard::ConnectionOverviewCard(OverviewSources sources, QWidget* parent)
    : SemanticWidget(parent), sources_(std::move(sources)) {
  screen::installScreenAccessibility();
  screen::setSemantics(this, QStringLiteral("connection.status.card"), {});
  setMaximumHeight(kMaxHeight);
  // The vertical Maximum policy makes the size hint the upper limit, so spare height in the parent
  // does not stretch the card.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(static_cast<int>(TolmTheme::spacing.s()));

  header_ = new OverviewHeader(this);
  column->addWidget(header_);

  auto* timer = new QWidget;
  auto* timerRow = new QHBoxLayout(timer);
  timerRow->setContentsMargins(0, 0, 0, 0);
  timerRow->setSpacing(0);
  auto* duration = new screen::SemanticWidget;
  screen::setSemantics(duration, QStringLiteral("connection.status.duration"), {});
  auto* durationRow = new QHBoxLayout(duration);
  durationRow->setContentsMargins(0, 0, 0, 0);
  durationRow->setSpacing(4);
  auto* clockIcon = new QLabel;
  clockIcon->setPixmap(screen::icon(QStringLiteral("stopwatch.png"), 14));
  durationRow->addWidget(clockIcon);
  // Read once for the stopwatch's first state; later changes reach it through the subscription
  // below.
  const bool connectedLike = VpnDisplayStateX::isConnectedLike(sources_.vpn->vpnDisplayState.value());
  stopwatch_ = new StopwatchWidget(connectedLike, sources_.connectedAtMs);
  stopwatch_->setFont(screen::font(TolmTheme::fontSize.bodyText(), 500));
  stopwatch_->setStyleSheet(QStringLiteral("color: %1;").arg(TolmTheme::colorFg.defaultValue().name()));
  durationRow->addWidget(stopwatch_);
  timerRow->addWidget(duration);
  timerRow->addStretch(1);
  latency_ = new IconText(QStringLiteral("latency.png"), nullptr);
  screen::setSemantics(latency_, QStringLiteral("connection.status.latency"), {});
  timerRow->addWidget(latency_);
  column->addWidget(timer);

  auto* trafficRow = new QHBoxLayout;
  trafficRow->setSpacing(14);
  // Equal stretch factors share the width evenly between upload and download.
  trafficRow->addWidget(new TrafficSubCard(true, sources_.traffic, this), 1);
  trafficRow->addWidget(new TrafficSubCard(false, sources_.traffic, this), 1);
  column->addLayout(trafficRow);

  // Only reserves a 1 px line in the layout; the visible rule is drawn by paintEvent() at this
  // widget's position.
  divider_ = new QWidget;
  divider_->setFixedHeight(1);
  column->addWidget(divider_);
  addresses_ = new ClampingScroll;
  column->addWidget(addresses_, 1);

  auto& vpn = *sources_.vpn;
  watches_.push_back(vpn.vpnDisplayState.listen([this](VpnDisplayState s) {
    stopwatch_->setRunning(VpnDisplayStateX::isConnectedLike(s));
    refreshLatency();
  }));
  watches_.push_back(vpn.udpProbeLatencyMs.listen([this](int) { refreshLatency(); }));
  // The header text depends on the transaction flag, and so does the accessible name that sync()
  // sets.
  watches_.push_back(vpn.isConnectionTransactionInProgress.listen(
      [this](bool) { static_cast<OverviewHeader*>(header_)->sync(); }));
  if (sources_.network != nullptr) {
    // The DNS list and proxied networks are plain fields set with the addresses;
    // the proxied networks come after the client address, so both notices count.
    watches_.push_back(sources_.network->clientVirtualIP.listen([this](const std::string&) { rebuildAddressRows(); }));
    watches_.push_back(sources_.network->servingNetworks.listen([this](const std::string&) { rebuildAddressRows(); }));
  }
  // Both calls fill in the first values. They come last because they use the header, latency,
  // divider and address widgets made above.
  refreshLatency();
  rebuildAddressRows();
}

// The callbacks reach into child widgets, which QWidget deletes later, so the subscriptions end
// while those still exist.
ConnectionOverviewCard::~ConnectionOverviewCard() { watches_.clear(); }

QString ConnectionOverviewCard::headerText() const {
  return tx(sources_.vpn->isConnectionTransactionInProgress.value() ? "traySwitchingNetworkNode" : "trayConnected");
}

QString ConnectionOverviewCard::latencyText() const { return static_cast<IconText*>(latency_)->text(); }

void ConnectionOverviewCard::refreshLatency() {
  auto& vpn = *sources_.vpn;
  static_cast<IconText*>(latency_)->setText(
      tunnelLatencyText(vpn.vpnDisplayState.value() == VpnDisplayState::unhealthy, vpn.udpProbeLatencyMs.value()));
}

// Menus are closed before the flag is set, so a closeConnectionOverview() call made from that
// callback finds the card still folded and returns. Folding the card also folds both rows, so it
// opens next time with the rows closed.
void ConnectionOverviewCard::toggleOverview() {
  const bool next = !overviewExpanded_;
  if (next && closeMenus) closeMenus();
  overviewExpanded_ = next;
  if (!next) dnsExpanded_ = proxyExpanded_ = false;
  rebuildAddressRows();
}

// DNS and proxy rows are never open together: opening one closes the other, here and in
// toggleProxy().
void ConnectionOverviewCard::toggleDns() {
  dnsExpanded_ = !dnsExpanded_;
  if (dnsExpanded_) proxyExpanded_ = false;
  rebuildAddressRows();
}

void ConnectionOverviewCard::toggleProxy() {
  proxyExpanded_ = !proxyExpanded_;
  dnsExpanded_ = false;
  rebuildAddressRows();
}

void ConnectionOverviewCard::closeConnectionOverview() {
  // Returns early when already folded, which spares a rebuild of the rows.
  if (!overviewExpanded_) return;
  overviewExpanded_ = dnsExpanded_ = proxyExpanded_ = false;
  rebuildAddressRows();
}

// Builds the address list anew from the three flags and the current network fields, whichever of
// them changed. The header is synced first because its arrow depends on the same flags, and a
// folded card ends up with no rows at all.
void ConnectionOverviewCard::rebuildAddressRows() {
  static_cast<OverviewHeader*>(header_)->sync();
  divider_->setVisible(overviewExpanded_);
  addresses_->setVisible(overviewExpanded_);
  // The rows are about to be replaced, so the focused one is remembered by its index; its pointer
  // means nothing after the rebuild.
  const bool hadFocus = addresses_->widget() != nullptr && addresses_->widget()->isAncestorOf(focusWidget());
  QWidget* focusedRow = hadFocus ? focusWidget() : nullptr;
  int focusedIndex = -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] == focusedRow) focusedIndex = static_cast<int>(i);
  }
  rows_.clear();
  // A click on a row leads here through its toggle, so that row's own handler may still be
  // running. Deferred deletion keeps the old list alive until control is back in the event loop.
  if (QWidget* old = addresses_->takeWidget()) old->deleteLater();
  if (!overviewExpanded_) {
    updateGeometry();
    return;
  }
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  const VirtualNetwork* net = sources_.network;
  const QString ip = net != nullptr ? QString::fromStdString(net->clientVirtualIP.value()).trimmed() : QString();
  ConnectionInfoRowData ipRow{.label = tx("ipAddress"), .values = {ip.isEmpty() ? QStringLiteral("--") : ip}};
  ConnectionInfoRowData dnsRow{.label = tx("dnsServer"),
                               .values = net != nullptr ? dnsRowValues(net->dnsServers) : std::vector<QString>{}};
  // A toggle needs two or more values. A single one already shows in full on the row's own line,
  // and an empty list becomes "--" in the row's constructor.
  dnsRow.toggles = dnsRow.values.size() >= 2;
  dnsRow.expanded = dnsExpanded_;
  // DNS servers are listed one to a line, while the proxied networks run on in one wrapped
  // paragraph.
  dnsRow.separator = QStringLiteral("\n");
  ConnectionInfoRowData proxyRow{
      .label = tx("proxyNetwork"),
      .values = net != nullptr ? proxyRowValues(net->routedNetwork) : std::vector<QString>{}};
  proxyRow.toggles = proxyRow.values.size() >= 2;
  proxyRow.expanded = proxyExpanded_;
  proxyRow.separator = proxySeparator(currentLanguageCode());
  rows_.push_back(new ConnectionInfoRow(ipRow, {}));
  rows_.push_back(new ConnectionInfoRow(dnsRow, dnsRow.toggles ? std::function<void()>([this] { toggleDns(); })
                                                               : std::function<void()>()));
  rows_.push_back(new ConnectionInfoRow(proxyRow, proxyRow.toggles ? std::function<void()>([this] { toggleProxy(); })
                                                                   : std::function<void()>()));
  // The row constructor has set a name but no identifier. These calls add the identifiers and hand
  // back the name already made, so it is not lost.
  screen::setSemantics(rows_[0], QStringLiteral("connection.status.ip"), {}, rows_[0]->accessibleName());
  screen::setSemantics(rows_[1], QStringLiteral("connection.status.dns"),
                       {.button = dnsRow.toggles, .expanded = dnsRow.toggles ? std::optional(dnsExpanded_) : std::nullopt},
                       rows_[1]->accessibleName());
  screen::setSemantics(rows_[2], QStringLiteral("connection.status.proxy"),
                       {.button = proxyRow.toggles,
                        .expanded = proxyRow.toggles ? std::optional(proxyExpanded_) : std::nullopt},
                       rows_[2]->accessibleName());
  // The rows were made without a parent; the layout gives them to the list, which then owns them.
  for (auto* row : rows_) column->addWidget(row);
  column->addStretch(1);
  addresses_->setWidget(list);
  // Needed a second time because setWidget() has just turned the fill on; without it the list
  // would cover the card's background.
  list->setAutoFillBackground(false);
  addresses_->updateGeometry();
  // Tab goes from the header to DNS and then to proxy. The address row has no toggle and takes no
  // focus, so it is left out.
  QWidget::setTabOrder(header_, rows_[1]);
  QWidget::setTabOrder(rows_[1], rows_[2]);
  // Puts the keyboard focus back on the row at the same position, so that toggling by key does not
  // lose the user's place. The index stays valid because an expanded card has the same three rows
  // each time.
  if (focusedIndex >= 0) rows_[static_cast<size_t>(focusedIndex)]->setFocus(Qt::OtherFocusReason);
  updateGeometry();
}

void ConnectionOverviewCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), TolmTheme::radius.medium(), TolmTheme::radius.medium());
  p.fillPath(card, TolmTheme::colorBg.bgDefault());
  if (overviewExpanded_) {
    // Takes only the vertical position from the divider widget and draws half a pixel high, inset
    // by the 16 of the card's margins.
    p.fillRect(QRectF(16, divider_->geometry().top(), width() - 32, 0.5), TolmTheme::colorBorder.assist());
  }
}

}  // namespace connection
