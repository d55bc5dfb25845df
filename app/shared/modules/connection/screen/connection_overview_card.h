// The card shown while connected: a header that opens the tunnel's addresses, the
// connected time and tunnel latency, upload and download speeds with totals, and
// the address rows (IP, DNS, proxied networks; at most one list expanded).
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/screen/selector_card.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orbelan::connection {
class TrafficStatsManager;
}

namespace connection {

class StopwatchWidget;
class VirtualNetwork;
class VpnConnectionController;

struct ConnectionInfoRowData {
  QString label;
  std::vector<QString> values;
  bool toggles = false;
  bool expanded = false;
  QString separator;
};

// The address rows' values as the card shows them.
std::vector<QString> dnsRowValues(const std::vector<std::string>& dnsServers);
std::vector<QString> proxyRowValues(const std::string& routedNetwork);
// "；" for a UI language "zh", else "; ".
QString proxySeparator(const QString& languageCode);

// One address row: label and first value, and while expanded all values.
class ConnectionInfoRow final : public SelectorRow {
 public:
  ConnectionInfoRow(ConnectionInfoRowData data, std::function<void()> onToggle, QWidget* parent = nullptr);
  const ConnectionInfoRowData& data() const { return data_; }
  bool rowEnabled() const override { return static_cast<bool>(onToggle_); }
  void activate() override;
  QString expandedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConnectionInfoRowData data_;
  std::function<void()> onToggle_;
  QLabel* all_ = nullptr;
};

struct OverviewSources {
  VpnConnectionController* vpn = nullptr;
  VirtualNetwork* network = nullptr;  // none: empty address rows
  orbelan::connection::TrafficStatsManager* traffic = nullptr;
  std::function<int64_t()> connectedAtMs;
};

class ConnectionOverviewCard final : public screen::SemanticWidget {
 public:
  static constexpr int kMaxHeight = 383;

  ConnectionOverviewCard(OverviewSources sources, QWidget* parent = nullptr);
  ~ConnectionOverviewCard() override;

  // Run before the details open (the layout closes the menus).
  std::function<void()> closeMenus;

  bool isOverviewExpanded() const { return overviewExpanded_; }
  bool isDnsExpanded() const { return dnsExpanded_; }
  bool isProxyExpanded() const { return proxyExpanded_; }
  void toggleOverview();
  void toggleDns();
  void toggleProxy();
  // Folds the details when they are open.
  void closeConnectionOverview();

  QWidget* header() const { return header_; }
  // "Connected", or the switch's text while a switch runs (the tunnel may be down meanwhile).
  QString headerText() const;
  StopwatchWidget* stopwatch() const { return stopwatch_; }
  QString latencyText() const;
  std::vector<ConnectionInfoRow*> infoRows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildAddressRows();
  void refreshLatency();

  OverviewSources sources_;
  bool overviewExpanded_ = false;
  bool dnsExpanded_ = false;
  bool proxyExpanded_ = false;
  QWidget* header_ = nullptr;
  StopwatchWidget* stopwatch_ = nullptr;
  QWidget* latency_ = nullptr;
  QWidget* divider_ = nullptr;
  QScrollArea* addresses_ = nullptr;
  std::vector<ConnectionInfoRow*> rows_;
  std::vector<kit::Subscription> watches_;
};

}  // namespace connection
