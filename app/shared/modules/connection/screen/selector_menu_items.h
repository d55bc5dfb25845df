// The rows of the selector menus: the plain row (node menu), the network row with
// its description and node count, the network-space header, and a node's latency
// label that repaints only when its own sample changed.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/latency/node_latency_sample.h"
#include "app/shared/modules/connection/screen/selector_card.h"

namespace connection {

class NodeLatencyManager;

QColor nodeLatencyColor(NodeLatencyTone tone);

// Shows one node's latency and caches the last sample, so that news about other nodes costs a
// comparison and no repaint.
class NodeLatencyLabel final : public screen::SemanticWidget {
 public:
  NodeLatencyLabel(NodeLatencyManager& latency, std::string nodeId, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  NodeLatencyTone tone() const { return sample_.tone(); }
  // Counts the samples taken as changed, not the paint events; the sample read in the constructor
  // is not counted.
  int repaints() const { return changes_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void take(const NodeLatencySample& sample);

  // Held by reference, so the manager must outlive the label.
  NodeLatencyManager& latency_;
  std::string nodeId_;
  NodeLatencySample sample_;
  QString text_;
  int changes_ = 0;
  // Declared last and so destroyed first, before the sample and text that its callback writes to.
  kit::Subscription watch_;
};

// A row with a title and an optional widget at its right edge, which it places itself whenever its
// own size or that widget's layout changes.
class ConnectionSelectorMenuItem final : public SelectorRow {
 public:
  ConnectionSelectorMenuItem(const QString& semanticsId, QString title, QWidget* trailing, bool selected,
                             std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  bool selected() const { return selected_; }
  QWidget* trailing() const { return trailing_; }
  void activate() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void placeTrailing();

  QString title_;
  // May be null; otherwise a child of this row.
  QWidget* trailing_;
  bool selected_;
  std::function<void()> onTap_;
};

// Fixed at construction: the row has no setter, so a change of network data needs a new row.
struct GroupedNetworkMenuItemProps {
  QString semanticsId;
  QString title;
  QString subtitle;
  QString countText;
  bool selected = false;
  bool enabled = false;
  // May be empty; activate() tests it before the call.
  std::function<void()> onTap;  // only when enabled
};

class GroupedNetworkMenuItem final : public SelectorRow {
 public:
  // Must agree with the fixed line positions in paintEvent, which add up to 53.
  static constexpr double kHeight = 53;
  explicit GroupedNetworkMenuItem(GroupedNetworkMenuItemProps props, QWidget* parent = nullptr);
  const GroupedNetworkMenuItemProps& props() const { return props_; }
  bool rowEnabled() const override { return props_.enabled; }
  void activate() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  GroupedNetworkMenuItemProps props_;
  // Never null after construction; its width is what the title has to leave free.
  QWidget* count_;
};

// Not a SelectorRow, so it has no activation and none of the row's key handling.
class NetworkSpaceHeader final : public screen::SemanticWidget {
 public:
  static constexpr double kHeight = 32;
  NetworkSpaceHeader(const QString& semanticsId, QString iconName, QString title, QWidget* parent = nullptr);
  const QString& title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString iconName_;
  QString title_;
};

}  // namespace connection
