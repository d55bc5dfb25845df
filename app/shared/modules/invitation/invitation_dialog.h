// The modal card that shows one invitation. Each kind has its own title, content and
// buttons; only the eligible kind works itself: Join runs the flow's join operation
// and keeps the card busy until the manager answers. The card closes once, with the
// action the user chose (or the join's result).
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/invitation/invitation_flow.h"

class QAbstractButton;

namespace appui {
class PartSlot;
}

namespace tolm {
class MModal;
}

namespace app {

class InvitationDialog final : public QWidget {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kFooterWidth = 272;

  // With a navigator, shows the card and answers what it closed with; none when it
  // closed without a result or there is no navigator.
  static kit::Task<std::optional<InvitationDialogResult>> show(InvitationDialogRequest request,
                                                               QWidget* context = nullptr);

  explicit InvitationDialog(InvitationDialogRequest request, QWidget* parent = nullptr);
  ~InvitationDialog() override;

  const InvitationDialogRequest& request() const { return request_; }
  bool isJoining() const { return isJoining_; }
  bool isClosed() const { return isClosed_; }

  // The Join button's operation.
  kit::Task<void> join();
  // The flow asks the card to close: as superseded, unless a join runs.
  void onCloseRequested();
  // Only the first close counts.
  void close(const InvitationDialogResult& result);
  void closeWith(InvitationDialogAction action);

  // Parts, for tests (null when the kind has none).
  QWidget* primaryButton() const;
  QWidget* secondaryButton() const;
  QAbstractButton* closeControl() const { return close_; }
  QWidget* infoBox() const { return infoBox_; }
  // The (label, value) rows the info box shows.
  const std::vector<std::pair<QString, QString>>& infoRows() const { return rows_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Buttons {
    std::optional<QString> secondary;  // text key
    QString primary;                   // text key
  };
  Buttons buttons() const;
  void onPrimary();
  void onSecondary();
  void setJoining(bool joining);
  void rebuildFooter();
  void placeCloseControl();
  bool isNotice() const;
  QWidget* centeredBody();
  QWidget* centeredTitle(const QString& key);
  QWidget* centeredContent();
  QWidget* message(const QString& key);
  QWidget* hint(const QString& key);
  QWidget* infoBoxFor(std::vector<std::pair<QString, QString>> rows);
  QWidget* infoRow(const QString& label, const QString& value);
  QWidget* footer();
  QWidget* single(const QString& key);
  QWidget* pair(const QString& secondary, const QString& primary);
  QWidget* withOpenInApp(const QString& key);

  InvitationDialogRequest request_;
  bool isJoining_ = false;
  bool isClosed_ = false;
  tolm::MModal* card_ = nullptr;
  appui::PartSlot* footer_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QWidget* infoBox_ = nullptr;
  std::vector<std::pair<QString, QString>> rows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
