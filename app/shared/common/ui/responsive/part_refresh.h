// A part of a screen that can ask for its own rebuild at any moment: a refresh
// asked while the part is building is deferred to a later turn and coalesced; the
// replaced content is deleted later, never under the code that is using it.
// (The name keeps the spelling the screens use.)
#pragma once

#include <QWidget>

#include <functional>

namespace appui {

class PartRefreshWidght final : public QWidget {
 public:
  using Refresh = std::function<void()>;
  using Builder = std::function<QWidget*(QWidget* context, const Refresh& refresh)>;

  explicit PartRefreshWidght(Builder builder, QWidget* parent = nullptr);
  ~PartRefreshWidght() override;

  void refresh();
  QWidget* content() const { return content_; }
  int buildCount() const { return builds_; }
  bool refreshPending() const { return pending_; }

 private:
  void rebuild();

  Builder builder_;
  Refresh refresh_;
  QWidget* content_ = nullptr;
  int builds_ = 0;
  int busy_ = 0;  // inside the builder
  bool pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace appui
