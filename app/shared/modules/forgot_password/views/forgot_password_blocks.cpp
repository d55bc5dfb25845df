/*
 * Supplies the layout pieces of the recovery steps and the rebuild cycle behind a step view. A
 * change in a watched observable calls scheduleRebuild(), which posts one rebuildNow() to the
 * loop; that retires the old content, has the derived view fill a new one through build(), and
 * puts the focus back. Derived views call rebuildNow() for their first content and
 * releaseContent() at the start of their destructor.
 */
#include "app/shared/modules/forgot_password/views/forgot_password_blocks.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

#include "app/kit/loop.h"

namespace app {

namespace {

QLabel* label(const QString& text, int size, int weight, const char* color, Qt::Alignment align) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setAlignment(align);
  l->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;font-weight:%3;").arg(QLatin1String(color)).arg(size).arg(weight));
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

}  // namespace

QWidget* forgotGap(int height) {
  auto* spacer = new QWidget;
  spacer->setFixedHeight(height);
  spacer->setFocusPolicy(Qt::NoFocus);
  return spacer;
}

QWidget* buildForgotHeaderBlock(const QString& title, int titleFontSize, const QString& hintLine1,
                                const QString& hintLine2, bool titleLeftAligned) {
  auto* block = new QWidget;
  // With nothing to show, the result is an empty widget rather than null, because
  // composeForgotHeaderAndSection() adds the header without a check.
  if (title.isEmpty() && hintLine1.isEmpty() && hintLine2.isEmpty()) return block;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!title.isEmpty()) {
    auto* t = label(title, titleFontSize, 500, "#1D2129", titleLeftAligned ? Qt::AlignLeft : Qt::AlignHCenter);
    t->setObjectName(QStringLiteral("forgot-title"));
    layout->addWidget(t);
  }
  if (!hintLine1.isEmpty() || !hintLine2.isEmpty()) {
    if (!title.isEmpty()) layout->addWidget(forgotGap(8));
    if (!hintLine1.isEmpty()) layout->addWidget(label(hintLine1, 12, 400, "#86909C", Qt::AlignHCenter));
    if (!hintLine2.isEmpty()) layout->addWidget(label(hintLine2, 14, 400, "#86909C", Qt::AlignHCenter));
  }
  return block;
}

QWidget* buildForgotSectionBlock(QWidget* leading, const QString& title, const QString& description) {
  // Null means no section; composeForgotHeaderAndSection() then leaves out the 16-pixel gap as
  // well.
  if (leading == nullptr && title.isEmpty() && description.isEmpty()) return nullptr;
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (leading != nullptr) layout->addWidget(leading, 0, Qt::AlignLeft);
  if (!title.isEmpty()) {
    if (leading != nullptr) layout->addWidget(forgotGap(8));
    layout->addWidget(label(title, 16, 400, "#1D2129", Qt::AlignLeft));
  }
  if (!description.isEmpty()) {
    // A description sits 4 below a title, but 8 below the tabs or, standing alone, below the top
    // of the block.
    layout->addWidget(forgotGap(!title.isEmpty() ? 4 : 8));
    auto* d = label(description, 13, 400, "#86909C", Qt::AlignLeft);
    d->setObjectName(QStringLiteral("forgot-description"));
    layout->addWidget(d);
  }
  return block;
}

QWidget* composeForgotHeaderAndSection(QWidget* header, QWidget* section) {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  if (section != nullptr) {
    layout->addWidget(forgotGap(16));
    layout->addWidget(section);
  }
  return block;
}

// The controller is kept by reference and must outlive the view; the config is copied.
ForgotStepView::ForgotStepView(CommonForgotPasswordController& controller, const CommonForgotPasswordConfig& config,
                               QWidget* parent)
    : QWidget(parent), c_(controller), config_(config) {
  setMaximumWidth(384);
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
}

void ForgotStepView::watchErrors(const std::vector<QString>& fields) {
  for (const QString& field : fields) watch(c_.errors.getError(field));
}

void ForgotStepView::scheduleRebuild() {
  // Several changes in one turn cost one rebuild: the first queues it and the others return here.
  if (queued_) return;
  queued_ = true;
  // The view may be gone when the posted call runs. The weak pointer expires with alive_, so the
  // call checks it before touching a member.
  std::weak_ptr<bool> alive = alive_;
  kit::post(
      [this, alive] {
        if (alive.expired()) return;
        // Cleared before rebuilding, so that a change made during build() can queue another turn.
        queued_ = false;
        rebuildNow();
      },
      this);
}

// Subscriptions go first, so that tearing down the inputs cannot schedule a rebuild. The contents
// are deleted directly, since deleteLater() would run after the derived view's text holders are
// gone. Entries already deleted read as null, and deleting null does nothing.
void ForgotStepView::releaseContent() {
  subscriptions_.clear();
  delete content_;
  content_ = nullptr;
  for (const QPointer<QWidget>& old : std::exchange(retired_, {})) delete old.data();
}

// Calls the pure virtual build(), so it must not run from this class's constructor; a derived
// constructor calls it once its own members are ready.
void ForgotStepView::rebuildNow() {
  QWidget* focused = QApplication::focusWidget();
  // Stays empty when the focus is outside this view or on an unnamed widget, and then no focus is
  // restored.
  const QString focusedName = focused != nullptr && isAncestorOf(focused) ? focused->objectName() : QString();
  if (content_ != nullptr) {
    content_->hide();
    root_->removeWidget(content_);
    // Later: the rebuild may run inside an event of the old content.
    content_->deleteLater();
    // Drops entries whose deferred deletion has run, so the list does not grow with each rebuild.
    std::erase_if(retired_, [](const QPointer<QWidget>& old) { return old.isNull(); });
    retired_.emplace_back(content_);
  }
  content_ = new QWidget(this);
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build(layout);
  root_->addWidget(content_);
  content_->show();
  if (!focusedName.isEmpty()) {
    // Finds the new widget by its old name, so an input that should keep the focus needs a name
    // unique within the view.
    if (auto* again = content_->findChild<QWidget*>(focusedName)) again->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace app
